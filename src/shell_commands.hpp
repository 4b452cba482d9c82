#pragma once
// The small commands of the desktop shell: opacity, token, workspace window, user context,
// quit and showing the main window.
#include "commands.hpp"

namespace tesvar {

inline constexpr double kDefaultOpacity = 0.8;

Result<Json> get_opacity(CommandContext& context);
Result<Json> set_opacity(CommandContext& context);
Result<Json> auth_set_token(CommandContext& context);
Result<Json> open_workspace(CommandContext& context);
Result<Json> set_user_context(CommandContext& context);
Result<Json> quit_app(CommandContext& context);
Result<Json> show_main_window(CommandContext& context);

}  // namespace tesvar
