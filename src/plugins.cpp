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
                if (app.paths().log_dir) config.file = *app.paths().log_dir / (app.identity().product_name + ".log");
                log_configure(std::move(config));
                return PluginStart{};
            }};
}

// A second launch ends here, handing its working folder to the first, which reveals `main`.
Plugin single_instance_plugin() {
    // The claim is held by the plugin, so for as long as the application holds its plugins.
    auto claim = std::make_shared<std::unique_ptr<SingleInstance>>();
    return {"single-instance", [claim](App& app) -> Result<PluginStart> {
                std::error_code ignored;
                SecondLaunch launch{{}, std::filesystem::current_path(ignored).string()};
                auto instance = SingleInstance::acquire(app.identity().identifier, launch, [&app](SecondLaunch) {
                    app.backend().post([&app] { on_second_launch(app); });
                });
                if (!instance) return fail(instance.error());
                if (!*instance) return PluginStart{.end_process = true, .exit_code = 0};
                *claim = std::move(*instance);
                return PluginStart{};
            }};
}

}  // namespace

std::vector<Plugin> builtin_plugins() {
    std::vector<Plugin> plugins;
    plugins.push_back(logging_plugin());
    plugins.push_back(single_instance_plugin());
    return plugins;
}

}  // namespace tesvar
