/*
 * Builds the host's start-up plugins. One points logging at a file in the log directory. The other
 * passes each later launch, through the shared single-instance claim, to the running application's
 * backend.
 */
#include "plugins.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/log.hpp"
#include "host/single_instance.hpp"
#include "window_control.hpp"

namespace tesvar {

using namespace platform;

namespace {

Plugin logging_plugin() {
    return {"log", [](App& app) -> Result<PluginStart> {
                LogConfig config;
                // Without a log directory the default LogConfig stays; with one, a product name of
                // "Tesvar" gives Tesvar.log there.
                if (app.paths().log_dir) config.file = *app.paths().log_dir / (app.identity().product_name + ".log");
                log_configure(std::move(config));
                return PluginStart{};
            }};
}

// The running instance reveals `main` for every later launch.
Plugin single_instance_plugin(std::shared_ptr<SingleInstance> claim) {
    return {"single-instance", [claim](App& app) -> Result<PluginStart> {
                // Each launch is posted to the backend instead of being handled in the claim's
                // callback. Both lambdas hold app by reference, so the App must outlive the
                // claim's callbacks.
                claim->hand_launches_to([&app](SecondLaunch) { app.backend().post([&app] { on_second_launch(app); }); });
                return PluginStart{};
            }};
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> claim_single_instance(const std::string& identifier) {
    std::error_code ignored;
    // An unreadable working directory gives an empty path here instead of failing the claim.
    return SingleInstance::acquire(identifier, SecondLaunch{{}, std::filesystem::current_path(ignored).string()}, nullptr);
}

std::vector<Plugin> builtin_plugins(std::shared_ptr<SingleInstance> claim) {
    std::vector<Plugin> plugins;
    plugins.push_back(logging_plugin());
    plugins.push_back(single_instance_plugin(std::move(claim)));
    return plugins;
}

}  // namespace tesvar
