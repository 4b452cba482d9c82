/*
 * Starts the program. run loads the environment, initialises the backend, and builds the App with
 * the built-in plugins and installed services. It builds the hosting configuration on a thread
 * with a large stack, then builds the app, whose plugins may end the process early. The backend's
 * run callback creates every configured window, then calls setup, which clears leftover
 * screenshots, restores the main window, registers shortcuts and prewarms the AI proxy. After the
 * loop, a requested restart re-executes the program.
 */
#include "lib.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/assets.hpp"
#include "platform/env_file.hpp"
#include "platform/log.hpp"
#include "platform/page_host.hpp"
#include "platform/single_instance.hpp"
#include "shortcuts.hpp"
#include "window.hpp"
#if __has_include("ai.hpp")
#include "ai.hpp"
#endif

namespace tesvar {

using namespace platform;

namespace {

// Stack size in bytes (8 MiB) of the thread that builds the hosting configuration.
constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kScreenshotTarget = "tesvar_lib::screenshot";

}  // namespace

void load_environment(const std::filesystem::path& working_directory) {
    if (env_file_load(working_directory / ".." / ".env")) {
        stderr_write("[env] Loaded ../.env");
    } else {
        auto found = env_file_find_upward(working_directory);
        Status loaded = found ? env_file_load(*found) : Status(fail(found.error()));
        if (loaded)
            stderr_write(fmt::format("[env] Loaded {}", found->string()));
        else
            stderr_write(fmt::format("[env] No .env file found ({}) — Google desktop OAuth sign-in will report "
                                     "not_configured until GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET are set.",
                                     loaded.error()));
    }
    stderr_write(env_var_read("GOOGLE_DESKTOP_OAUTH_CLIENT_ID") ? "[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is set"
                                                                : "[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is NOT set");
}

// Only log and single-instance get start functions here; the others are registered by name with
// none.
std::vector<Plugin> builtin_plugins() {
    std::vector<Plugin> plugins;
    plugins.push_back({"opener", nullptr});
    plugins.push_back({"notification", nullptr});
    plugins.push_back({"os", nullptr});
    plugins.push_back({"log", [](App& app) -> Result<PluginStart> {
                           LogConfig config;
                           // Without a log directory, the log configuration names no file.
                           if (app.paths().log_dir) config.file = *app.paths().log_dir / (app.identity().product_name + ".log");
                           log_configure(std::move(config));
                           return PluginStart{};
                       }});
    plugins.push_back({"store", nullptr});
    plugins.push_back({"global-shortcut", nullptr});
    plugins.push_back({"dialog", nullptr});
    plugins.push_back({"updater", nullptr});
    plugins.push_back({"single-instance", [](App& app) -> Result<PluginStart> {
                           std::error_code ignored;
                           SecondLaunch launch{{}, std::filesystem::current_path(ignored).string()};
                           // A later launch's notice arrives in this callback, which only posts
                           // on_second_launch to the backend instead of running it there.
                           auto instance = SingleInstance::acquire(app.identity().identifier, launch, [&app](SecondLaunch) {
                               app.backend().post([&app] { on_second_launch(app); });
                           });
                           if (!instance) return fail(instance.error());
                           // An empty result from acquire ends this process with exit code 0
                           // before anything else starts.
                           if (!*instance) return PluginStart{.end_process = true, .exit_code = 0};
                           // Kept in the app's state, so the instance it holds lasts as long as
                           // the app.
                           app.state().manage(std::shared_ptr<SingleInstance>(std::move(*instance)));
                           return PluginStart{};
                       }});
    return plugins;
}

namespace {

// Screenshots of an earlier run: the queue is empty at start, so every PNG is an orphan.
void remove_orphaned_screenshots(App& app) {
    const auto folder = screenshots_dir(app);
    // Without a screenshots folder there is nothing to remove.
    if (!folder) return;
    std::error_code error;
    // An entry that cannot be read ends the walk; nothing here may throw.
    for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != ".png") continue;
        // A file that cannot be removed is logged and skipped.
        if (::unlink(path.c_str()) != 0)
            log_warn(kScreenshotTarget, "[screenshot] Could not remove orphaned capture {}: {}", path.string(),
                     std::strerror(errno));
    }
}

// The AI proxy connection is opened early so the first answer skips connection set-up.
void start_ai_prewarm(App& app) {
#if __has_include("ai.hpp")
    app.spawn_task(prewarm_ai_proxy());
#else
    (void)app;
#endif
}

}  // namespace

Status setup(App& app) {
    remove_orphaned_screenshots(app);
    auto store = app.stores().open(kWindowStateFile);
    // Without the window-state store, setup fails and run quits with 1.
    if (!store) return fail(store.error());
    // A missing main window skips bounds restoration and reveal; shortcuts are still registered.
    if (auto main = app.window_get("main")) {
        restore_window_bounds(app, **store, *main);
        attach_bounds_saver(app, *main);
        reveal_window(app, main);
    }
    // Configurable bindings first: a binding the user chose wins over a fixed shortcut.
    if (auto registered = register_configurable_shortcuts(app); !registered) return registered;
    register_fixed_shortcuts(app);
    start_ai_prewarm(app);
    return {};
}

int run(Backend& backend, const ServiceInstaller& install_services) {
    ::signal(SIGPIPE, SIG_IGN);
    std::error_code cwd_error;
    // A working directory that cannot be read leaves an empty path, and the .env search starts
    // from it.
    const auto working_directory = std::filesystem::current_path(cwd_error);
    load_environment(working_directory);

    if (auto opened = backend.init(); !opened) {
        stderr_write(fmt::format("Tesvar cannot start: {}", opened.error()));
        return 1;
    }

    App app(backend, AppIdentity{"Tesvar", TESVAR_IDENTIFIER, TESVAR_VERSION}, app_paths_for(TESVAR_IDENTIFIER));
    for (auto& plugin : builtin_plugins()) app.plugin_register(std::move(plugin));
    if (install_services) install_services(app);

    auto state = std::make_shared<AppState>();
    app.state().manage(state);

    // The build runs on its own thread with kContextThreadStack bytes of stack; the outer result
    // carries the thread helper's error, the inner one the build's.
    auto config = run_on_thread_with_stack<Result<HostingConfig>>(kContextThreadStack, [] {
        return hosting_config_build(app_config_text, TESVAR_IDENTIFIER, embedded_page());
    });
    // A failure at either level is reported with its own error.
    if (!config || !*config) {
        stderr_write(fmt::format("error while running tesvar application: {}", config ? config->error() : config.error()));
        return 1;
    }

    auto started = app.build();
    if (!started) {
        stderr_write(fmt::format("error while running tesvar application: {}", started.error()));
        return 1;
    }
    // A plugin can end the process here, as single-instance does when acquire gives nothing, with
    // the exit code it chose.
    if (started->end_process) return started->exit_code;

    const HostingConfig& hosting = **config;
    backend.set_page_host(std::make_shared<EmbeddedPageHost>(app, hosting));
    int failure = 0;
    const int exit_code = backend.run([&] {
        for (const auto& definition : hosting.windows) {
            // Windows are created before setup, so setup can find the main window; the first
            // failure quits with 1 and skips setup.
            if (auto created = backend.create_window(definition); !created) {
                stderr_write(fmt::format("Failed to setup app: {}", created.error()));
                failure = 1;
                backend.quit(1);
                return;
            }
        }
        if (auto ready = setup(app); !ready) {
            stderr_write(fmt::format("Failed to setup app: error encountered during setup hook: {}", ready.error()));
            failure = 1;
            backend.quit(1);
        }
    });
    // execl replaces the process image only when it succeeds; otherwise control reaches the return
    // below.
    if (app.restart_requested()) {
        // The program restarts itself in place (after an update).
        ::execl("/proc/self/exe", "tesvar", nullptr);
    }
    // A failure recorded in the run callback overrides whatever code the loop ended with.
    return failure ? failure : exit_code;
}

}  // namespace tesvar
