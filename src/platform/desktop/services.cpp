/*
 * Names the first empty member in a fixed order, so a backend factory that left services unset is
 * reported by one name.
 */
#include "desktop/services.hpp"

namespace tesvar::platform {

std::optional<std::string_view> desktop_services_missing(const DesktopServices& services) {
    if (!services.opener) return "opener";
    if (!services.shortcuts) return "global shortcuts";
    if (!services.notifications) return "notifications";
    if (!services.dialogs) return "file dialogs";
    if (!services.screen) return "screen capture";
    if (!services.audio) return "audio";
    return std::nullopt;
}

}  // namespace tesvar::platform
