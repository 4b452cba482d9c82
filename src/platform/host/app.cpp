/*
 * Finds the application's data and log folders and drives App's lifecycle. Construction points the
 * stores at the data folder, exit and restart go through the backend's quit, events go to an
 * optional sink, and build starts the plugins in order, stopping at the first that fails or asks
 * to end.
 */
#include "host/app.hpp"

#include <unistd.h>

#include <cstdlib>

#include "base/log.hpp"

namespace tesvar::platform {

AppPaths app_paths_for(const std::string& identifier) {
    std::filesystem::path base;
    // XDG_DATA_HOME counts only when it is set, non-empty and absolute. Otherwise HOME=/home/u
    // with identifier "app" gives /home/u/.local/share/app and /home/u/.local/share/app/logs.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        const auto failure = fail("could not determine the application data folder (HOME is not set)");
        return AppPaths{failure, failure};
    }
    const auto data = base / identifier;
    return AppPaths{data, data / "logs"};
}

App::App(Backend& backend, DesktopServices services, AppIdentity identity, AppPaths paths, std::shared_ptr<Clock> clock)
    : backend_(backend), services_(std::move(services)), identity_(std::move(identity)), paths_(std::move(paths)), stores_(paths_.data_dir),
      runtime_(0, std::move(clock), identity_.log_root + "::runtime") {}

App::~App() { runtime_.stop(); }

void App::app_exit(int exit_code) { backend_.quit(exit_code); }

void App::app_restart() {
    // The flag is set before quitting, so code that reads restart_requested after the loop ends
    // sees it.
    restart_requested_ = true;
    backend_.quit(0);
}

void App::emit_event(EventName event, const Json& payload) {
    if (event_sink_) event_sink_(event.name, payload);
}

Result<PluginStart> App::build() {
    for (auto& plugin : plugins_) {
        auto started = plugin.init(*this);
        if (!started) return fail(fmt::format("plugin {} failed to initialise: {}", plugin.name, started.error()));
        if (started->end_process) return started;
    }
    return PluginStart{};
}

}  // namespace tesvar::platform
