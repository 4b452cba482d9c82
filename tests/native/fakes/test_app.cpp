/*
 * Builds the App from the fake backend, the fake desktop record, a test identity and paths inside
 * the temporary data folder, and records every event the App emits. Helpers create the main
 * window, read and write data files, and build command contexts whose channels all open the one
 * recording channel.
 */
#include "fakes/test_app.hpp"

#include <fstream>
#include <sstream>

namespace tesvar::fakes {

// setenv races with getenv on other threads: the environment is touched only when it changes.
TestApp::TestApp(std::shared_ptr<ManualClock> manual, std::shared_ptr<platform::Opener> opener)
    : clock(std::move(manual)),
      holder_(std::make_unique<App>(backend, (opener ? desktop.use_opener(std::move(opener)) : desktop).take(), test_identity(),
                                    AppPaths{data_dir, data_dir / "logs"},
                                    clock ? std::shared_ptr<Clock>(clock) : steady_clock_source())),
      app(*holder_) {
    // on_event runs before the event is stored and outside events_mutex_, so it may call events(),
    // which will not yet include this event.
    app.set_event_sink([this](std::string_view name, const Json& payload) {
        RecordedEvent event{std::string(name), payload};
        if (on_event) on_event(event);
        std::lock_guard lock(events_mutex_);
        events_.push_back(std::move(event));
    });
}

TestApp::~TestApp() {
    // Pending sleeps are dropped before the App and its runtime are destroyed.
    if (clock) clock->drop_sleepers();
    holder_.reset();
}

std::shared_ptr<FakeWindow> TestApp::create_main(bool visible) {
    WindowConfig config;
    config.label = "main";
    config.inner_size = {360, 600};
    config.visible = visible;
    // A refused window ends the test process at once.
    if (!backend.create_window(config)) std::abort();
    return backend.fake_window("main");
}

void TestApp::write_data_file(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / name, std::ios::binary) << text;
}

std::string TestApp::read_data_file(const std::string& name) const {
    std::ifstream in(data_dir / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json TestApp::read_json(const std::string& name) const {
    // Parsed without exceptions; an empty or malformed file becomes a null Json.
    const auto parsed = Json::parse(read_data_file(name), nullptr, false);
    return parsed.is_discarded() ? Json() : parsed;
}

CommandContext TestApp::context(std::string command, Json args) {
    CommandRequest request;
    request.name = std::move(command);
    request.args = std::move(args);
    request.window_label = "main";
    // Every channel id opens the same channel, kept alive by the context's copy of the pointer.
    request.open_channel = [channel = channel](uint64_t) -> std::shared_ptr<Channel> { return channel; };
    return CommandContext{app, state, std::move(request)};
}

std::vector<RecordedEvent> TestApp::events() const {
    std::lock_guard lock(events_mutex_);
    return events_;
}

}  // namespace tesvar::fakes
