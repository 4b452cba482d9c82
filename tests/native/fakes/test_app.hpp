#pragma once
// An App on the fake platform for the native tests: its own data folder, the fake backend and
// desktop services, the shared state, a recording channel, the events it emitted, and a way to
// run a task command.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/fake_shortcuts.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/recording_channel.hpp"
#include "fakes/run_task.hpp"
#include "fakes/test_support.hpp"
#include "host/app.hpp"
#include "state.hpp"

namespace tesvar::fakes {

struct RecordedEvent {
    std::string name;
    Json payload;
    bool operator==(const RecordedEvent&) const = default;
};

class TestApp {
public:
    // With `clock`, every sleep of the app waits for the test to advance it; none: the steady clock.
    // With `opener`, the app opens addresses with it instead of the fake opener (a browser whose
    // replies the test reads).
    explicit TestApp(std::shared_ptr<ManualClock> clock = nullptr, std::shared_ptr<platform::Opener> opener = nullptr);
    ~TestApp();
    TestApp(const TestApp&) = delete;
    TestApp& operator=(const TestApp&) = delete;

    // The overlay as the hosting configuration makes it: 360 x 600, hidden unless `visible`.
    std::shared_ptr<FakeWindow> create_main(bool visible = false);

    void write_data_file(const std::string& name, const std::string& text) const;
    std::string read_data_file(const std::string& name) const;  // empty when missing
    Json read_json(const std::string& name) const;               // null when missing or invalid

    // A request of `command` with `args` from the overlay; channel arguments open `channel`.
    CommandContext context(std::string command, Json args = Json::object());
    std::vector<RecordedEvent> events() const;

    // Runs a task command on the app's runtime and waits for its outcome.
    template <class T>
    T run(platform::Task<T> task) {
        return run_task(app.runtime(), std::move(task));
    }

    // Setup starts the AI proxy prewarm: it goes to a closed port here, never off the machine,
    // unless the test serves one of its own. Declared before the app, whose end stops every
    // task, so it is restored only afterwards.
    testing::ScopedEnv proxy{"AI_PROXY_URL", testing::env_or("AI_PROXY_URL", "http://127.0.0.1:9")};
    testing::TempDir dir;
    std::filesystem::path root = dir.path();        // removed at the end
    std::filesystem::path data_dir = root / "data";  // the application data folder
    FakeBackend backend;
    std::shared_ptr<ManualClock> clock;
    FakeDesktop desktop;  // its record goes to the app; the typed pointers stay the test's
    FakeScreen* screen = desktop.screen;
    FakeShortcuts* shortcuts = desktop.shortcuts;
    FakeNotifications* notifications = desktop.notifications;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::function<void(const RecordedEvent&)> on_event;  // runs as each event is recorded

private:
    std::unique_ptr<App> holder_;
    mutable std::mutex events_mutex_;
    std::vector<RecordedEvent> events_;

public:
    App& app;
};

}  // namespace tesvar::fakes
