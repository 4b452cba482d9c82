#pragma once
// The desktop services of one backend, owned for the whole run. Each backend has one factory
// that fills every member (gtk::desktop_services for the real desktop, fakes::FakeDesktop in
// the tests), so the modules read a member without asking whether it is there.
#include <memory>
#include <optional>
#include <string_view>

#include "desktop/audio.hpp"
#include "desktop/dialog.hpp"
#include "desktop/notifications.hpp"
#include "desktop/opener.hpp"
#include "desktop/screen.hpp"
#include "desktop/shortcuts.hpp"

namespace tesvar::platform {

struct DesktopServices {
    std::unique_ptr<Opener> opener;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    std::unique_ptr<Notifications> notifications;
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<ScreenCapture> screen;
    // Shared: the process-wide audio capture thread keeps the host it was started with.
    std::shared_ptr<AudioHost> audio;
};

// The name of the first service the record lacks, none when it is whole.
std::optional<std::string_view> desktop_services_missing(const DesktopServices& services);

}  // namespace tesvar::platform
