#pragma once
// An App on the fake platform with its own data folder, the shared state, the fake desktop
// services, and the events it emitted.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_shortcuts.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/test_support.hpp"
#include "host/app.hpp"
#include "state.hpp"

namespace tesvar::fakes {

class TestApp {
public:
    // With `clock`, every sleep of the app waits for the test to advance it.
    explicit TestApp(std::shared_ptr<ManualClock> clock = nullptr);
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // The overlay as the hosting configuration makes it: 360 x 600, hidden.
    std::shared_ptr<FakeWindow> create_main();

    void write_data_file(const std::string& name, const std::string& text) const;
    std::string read_data_file(const std::string& name) const;  // empty when missing
    Json read_json(const std::string& name) const;               // null when missing or invalid

    CommandContext context(std::string command, Json args = Json::object());
    std::vector<std::pair<std::string, Json>> events() const;

    // Setup starts the AI proxy prewarm: it goes to a closed port here, never off the machine.
    // Declared before `app`, whose end stops every task, so it is restored only afterwards.
    testing::ScopedEnv proxy{"AI_PROXY_URL", "http://127.0.0.1:9"};
    FakeBackend backend;
    FakeDesktop desktop;
    std::filesystem::path root;      // removed at the end
    std::filesystem::path data_dir;  // the application data folder
    std::shared_ptr<ManualClock> clock;  // none: the steady clock
    std::unique_ptr<App> app;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    FakeShortcuts* shortcuts = desktop.shortcuts;
    FakeNotifications* notifications = desktop.notifications;

private:
    mutable std::mutex events_mutex_;
    std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace tesvar::fakes
