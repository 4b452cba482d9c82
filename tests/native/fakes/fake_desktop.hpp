#pragma once
// The fake platform's factory of desktop services: a record with one in-memory fake of every
// service, and typed pointers to them so the test can script each one. The record goes to an
// App; the pointers stay valid while that App lives.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/identity.hpp"
#include "desktop/services.hpp"
#include "fakes/fake_audio.hpp"
#include "fakes/fake_dialogs.hpp"
#include "fakes/fake_screen.hpp"
#include "fakes/fake_shortcuts.hpp"

namespace tesvar::fakes {

// Records every address it is asked to open; answers `failure` when one is set.
class FakeOpener final : public platform::Opener {
public:
    Status open_url(const std::string& url) override;
    std::vector<std::string> opened() const;

    std::optional<std::string> failure;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

class FakeDesktop {
    // First: the typed pointers below are made by filling it.
    platform::DesktopServices services_;

public:
    FakeDesktop();

    // The record, once: for the App the test builds.
    platform::DesktopServices take() { return std::move(services_); }

    // Puts `shared` in the record in place of the fake opener; the test keeps its share (a
    // browser whose replies it reads after the App is gone).
    FakeDesktop& use_opener(std::shared_ptr<platform::Opener> shared);

    FakeOpener* opener;
    FakeShortcuts* shortcuts;
    FakeNotifications* notifications;
    FakeDialogs* dialogs;
    FakeScreen* screen;
    std::shared_ptr<FakeAudioHost> audio;
};

// The whole record of fakes, for tests that script none of them.
inline platform::DesktopServices fake_services() { return FakeDesktop().take(); }

// The identity of the program under test; `identifier` names its data folder.
platform::AppIdentity test_identity(std::string identifier = "com.tesvar.test");

}  // namespace tesvar::fakes
