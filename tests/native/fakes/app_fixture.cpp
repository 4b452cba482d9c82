/*
 * Builds an App on the fake backend and desktop inside a fresh temporary folder, registers the
 * shared state and records every emitted event, deleting the folder on teardown.
 */
#include "fakes/app_fixture.hpp"

#include <cstdlib>

namespace tesvar::fakes {

namespace {

std::filesystem::path fresh_folder() {
    // mkdtemp replaces the XXXXXX in place and creates the folder; if it fails, the test process
    // aborts.
    std::string pattern = (std::filesystem::temp_directory_path() / "tesvar-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

}  // namespace

// Members start in declaration order, so root, backend and desktop exist before the App is built
// from them, and state is ready before the body registers it.
AppFixture::AppFixture()
    : root(fresh_folder()),
      app_holder(std::make_unique<platform::App>(backend, desktop.take(), test_identity(),
                                                 platform::AppPaths{root / "data", root / "data" / "logs"})),
      app(*app_holder) {
    app.state().manage(state);
    // on_event runs before the lock is taken, so the hook can call events() without deadlocking.
    app.set_event_sink([this](std::string_view name, const Json& payload) {
        RecordedEvent event{std::string(name), payload};
        if (on_event) on_event(event);
        std::lock_guard lock(events_mutex_);
        events_.push_back(std::move(event));
    });
}

AppFixture::~AppFixture() {
    // The runtime stops before the folder is removed; removal errors are ignored, so teardown
    // never throws.
    app.runtime().stop();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::shared_ptr<FakeWindow> AppFixture::add_main_window(bool visible) {
    WindowConfig config;
    config.label = "main";
    config.visible = visible;
    auto created = backend.create_window(config);
    if (!created) std::abort();
    return backend.fake_window("main");
}

CommandContext AppFixture::context(std::string name, Json args) {
    platform::CommandRequest request;
    request.name = std::move(name);
    request.args = std::move(args);
    request.window_label = "main";
    // Every channel id opens the same recording channel.
    request.open_channel = [channel = channel](uint64_t) -> std::shared_ptr<Channel> { return channel; };
    return CommandContext{app, state, std::move(request)};
}

std::vector<RecordedEvent> AppFixture::events() {
    std::lock_guard lock(events_mutex_);
    // Returns a copy taken under the lock.
    return events_;
}

}  // namespace tesvar::fakes
