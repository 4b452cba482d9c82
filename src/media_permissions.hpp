#pragma once
// The media permissions as the page asks for them: on this desktop both are granted; the
// settings page of the microphone opens through the desktop's opener.
#include "commands.hpp"

namespace tesvar {

Result<Json> get_media_permission_status(CommandContext& context);
Result<Json> request_microphone_permission(CommandContext& context);
Result<Json> request_screen_capture_permission(CommandContext& context);
Result<Json> open_media_permission_settings(CommandContext& context);

}  // namespace tesvar
