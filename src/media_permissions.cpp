/*
 * Answers the media-permission commands: both permissions are always reported as granted, and only
 * the microphone settings page can be opened.
 */
#include "media_permissions.hpp"

#include "desktop/opener.hpp"

namespace tesvar {

using namespace platform;

// Fixed answers; nothing is queried.
Result<Json> get_media_permission_status(CommandContext&) {
    Json status = Json::object();
    status["microphone"] = "granted";
    status["screenCapture"] = "granted";
    return status;
}

Result<Json> request_microphone_permission(CommandContext&) { return Json("granted"); }

Result<Json> request_screen_capture_permission(CommandContext&) { return Json("granted"); }

Result<Json> open_media_permission_settings(CommandContext& context) {
    auto args = contract::open_media_permission_settings::decode(context.request);
    if (!args) return fail(args.error());
    // Any kind but microphone fails before anything is opened.
    if (args->kind != "microphone") return fail("Unknown media permission");
    if (auto opened = context.app.services().opener->open_url("ms-settings:privacy-microphone"); !opened) return fail(opened.error());
    return Json(nullptr);
}

}  // namespace tesvar
