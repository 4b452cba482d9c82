#pragma once
// The application: the backend's windows and event loop, its desktop services, the task
// runtime, the stores and the plugins, shared by every native module.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/backend.hpp"
#include "desktop/identity.hpp"
#include "desktop/services.hpp"
#include "host/ipc.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "host/store.hpp"

namespace tesvar::platform {

using Json = nlohmann::json;

class App;

// A plugin is a module of the host started in registration order when the app is built.
// Its start may ask the process to end at once (a second instance does), with an exit code.
struct PluginStart {
    bool end_process = false;
    int exit_code = 0;
};

struct Plugin {
    std::string name;
    std::function<Result<PluginStart>(App&)> init;  // always set: a plugin exists for its start
};

// Folders of the application on this desktop.
struct AppPaths {
    Result<std::filesystem::path> data_dir;  // $XDG_DATA_HOME/<identifier>
    Result<std::filesystem::path> log_dir;   // <data_dir>/logs
};

AppPaths app_paths_for(const std::string& identifier);

class App {
public:
    // `services` holds every member (the backend's factory fills them all).
    App(Backend& backend, DesktopServices services, AppIdentity identity, AppPaths paths,
        std::shared_ptr<Clock> clock = steady_clock_source());
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    Backend& backend() { return backend_; }
    const DesktopServices& services() const { return services_; }
    Runtime& runtime() { return runtime_; }
    StoreRegistry& stores() { return stores_; }
    const AppIdentity& identity() const { return identity_; }
    const AppPaths& paths() const { return paths_; }

    Result<std::filesystem::path> app_data_dir() const { return paths_.data_dir; }

    WindowHandle window_get(std::string_view label) { return backend_.window(label); }
    Result<WindowHandle> window_create(const WindowConfig& config) {
        return backend_.call([&] { return backend_.create_window(config); });
    }
    Result<std::vector<Monitor>> monitors_available() {
        return backend_.call([&] { return backend_.monitors(); });
    }

    // Detached task on the runtime.
    void spawn_task(Task<void> task) { runtime_.spawn(std::move(task)); }

    // Asks the event loop to end with `exit_code`.
    void app_exit(int exit_code);
    // Ends the run and starts the program anew.
    void app_restart();
    bool restart_requested() const { return restart_requested_; }

    // Sends `payload` as the event `name` to every window's listeners.
    void emit_event(EventName event, const Json& payload);
    void set_event_sink(std::function<void(std::string_view, const Json&)> sink) { event_sink_ = std::move(sink); }

    // Plugins, in registration order; `build` starts them in that order.
    void plugin_register(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
    // Starts every plugin. Answers the request to end the process when a plugin made one.
    Result<PluginStart> build();

private:
    Backend& backend_;
    DesktopServices services_;
    AppIdentity identity_;
    AppPaths paths_;
    StoreRegistry stores_;
    std::vector<Plugin> plugins_;
    std::function<void(std::string_view, const Json&)> event_sink_;
    bool restart_requested_ = false;
    Runtime runtime_;  // last: its tasks may use everything above until it stops
};

}  // namespace tesvar::platform
