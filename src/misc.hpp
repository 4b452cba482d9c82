#pragma once
// The small command bodies that live beside the dispatcher: opacity, token, workspace window,
// user context, media permissions, quit and showing the main window.
#include "commands.hpp"

namespace tesvar {

inline constexpr double kDefaultOpacity = 0.8;

Result<Json> get_opacity(CommandContext& context);
Result<Json> set_opacity(CommandContext& context);
Result<Json> auth_set_token(CommandContext& context);
Result<Json> open_workspace(CommandContext& context);
Result<Json> set_user_context(CommandContext& context);
Result<Json> get_media_permission_status(CommandContext& context);
Result<Json> request_microphone_permission(CommandContext& context);
Result<Json> request_screen_capture_permission(CommandContext& context);
Result<Json> open_media_permission_settings(CommandContext& context);
Result<Json> quit_app(CommandContext& context);
Result<Json> show_main_window(CommandContext& context);

}  // namespace tesvar
