#pragma once
// An application on the fake platform for command tests: a private data folder, the fake
// backend and screen, the shared state, recorded events, and a way to run a task command.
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
#include "fakes/fake_screen.hpp"
#include "fakes/recording_channel.hpp"
#include "fakes/run_task.hpp"

namespace tesvar::fakes {

struct RecordedEvent {
    std::string name;
    Json payload;
};

class AppFixture {
public:
    AppFixture();
    ~AppFixture();

    std::shared_ptr<FakeWindow> add_main_window(bool visible = true);
    // A request of `name` with `args`; channel arguments open `channel`.
    CommandContext context(std::string name, Json args = Json::object());
    std::vector<RecordedEvent> events();

    // Runs a task command on the app's runtime and waits for its outcome.
    template <class T>
    T run(platform::Task<T> task) {
        return run_task(app.runtime(), std::move(task));
    }

    std::filesystem::path root;  // a fresh temporary folder; the data folder is inside
    FakeBackend backend;
    FakeDesktop desktop;
    FakeScreen* screen = desktop.screen;
    std::unique_ptr<platform::App> app_holder;
    platform::App& app;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    std::function<void(const RecordedEvent&)> on_event;  // runs as each event is recorded

private:
    std::mutex events_mutex_;
    std::vector<RecordedEvent> events_;
};

}  // namespace tesvar::fakes
