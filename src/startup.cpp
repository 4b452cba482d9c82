#include "startup.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "base/end_signals.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "command_table.hpp"
#include "environment.hpp"
#include "host/assets.hpp"
#include "host/bridge.hpp"
#include "host/hosting_config.hpp"
#include "host/single_instance.hpp"
#include "host/updater.hpp"
#include "plugins.hpp"
#include "program_identity.hpp"
#include "setup.hpp"
#include "state.hpp"
#include "transcription_commands.hpp"
#include "window_control.hpp"

namespace tesvar {

using namespace platform;

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kStartupTarget = "tesvar_lib";

}  // namespace

int run(Backend& backend, const ServicesFactory& make_services) {
    ::signal(SIGPIPE, SIG_IGN);
    // Meeting records, notes and the log live in the data folder and the web view's storage there.
    umask_make_private();
    std::error_code cwd_error;
    const auto working_directory = std::filesystem::current_path(cwd_error);
    load_environment(working_directory);

    const DesktopSettings settings = desktop_settings();
    // Before the display: a second launch hands over even where it has no display of its own.
    auto claim = claim_single_instance(settings.identity.identifier);
    if (!claim) {
        stderr_write(fmt::format("error while running tesvar application: {}", claim.error()));
        return 1;
    }
    if (!*claim) return 0;
    if (auto opened = backend.init(settings); !opened) {
        stderr_write(fmt::format("Tesvar cannot start: {}", opened.error()));
        return 1;
    }
    DesktopServices services = make_services(settings);
    if (const auto missing = desktop_services_missing(services)) {
        stderr_write(fmt::format("Tesvar cannot start: the desktop provides no {}", *missing));
        return 1;
    }

    const AppPaths paths = app_paths_for(settings.identity.identifier);
    if (paths.data_dir) tree_make_private(*paths.data_dir);

    App app(backend, std::move(services), settings.identity, paths);
    for (auto& plugin : builtin_plugins(std::move(*claim))) app.plugin_register(std::move(plugin));
    // The one shared state of the run, handed to the commands and the shortcut handlers.
    const auto state = std::make_shared<AppState>();

    auto config = run_on_thread_with_stack<Result<HostingConfig>>(kContextThreadStack, [&] {
        return hosting_config_build(app_config_text, security_config_text, settings.identity, TESVAR_CSP_CONNECT_HOSTS,
                                    embedded_page());
    });
    if (!config || !*config) {
        stderr_write(fmt::format("error while running tesvar application: {}", config ? config->error() : config.error()));
        return 1;
    }

    auto started = app.build();
    if (!started) {
        stderr_write(fmt::format("error while running tesvar application: {}", started.error()));
        return 1;
    }
    if (started->end_process) return started->exit_code;

    const HostingConfig& hosting = **config;
    auto bridge = std::make_shared<BridgeHost>(
        app, hosting,
        BridgeHooks{
            .dispatch = [&app, state](CommandRequest request) { return dispatch_command(app, state, std::move(request)); },
            .reveal = [&app](WindowHandle window) { reveal_window(app, std::move(window)); },
            .open_url = [&app](const std::string& url) { return app.services().opener->open_url(url); },
            .document_ended = [&app](const std::string& window_label) { end_capture_of_document(app, window_label); },
        });
    backend.set_page_host(bridge);
    backend.set_window_icon(hosting.window_icon_rgba, kWindowIconSide);
    app.set_event_sink([bridge](std::string_view name, const Json& payload) { bridge->emit(name, payload); });
    // Logout, shutdown or a terminal ask the program to end: it ends as Quit ends it, with
    // what waits to be written written.
    EndSignals end_signals([&app](int number) {
        log_info(kStartupTarget, "[app] Ending on {}, as at Quit", number == SIGTERM ? "SIGTERM" : number == SIGINT ? "SIGINT" : "SIGHUP");
        app.app_exit(0);
    });
    int failure = 0;
    const int exit_code = backend.run([&] {
        for (const auto& definition : hosting.windows) {
            if (auto created = backend.create_window(definition); !created) {
                stderr_write(fmt::format("Failed to setup app: {}", created.error()));
                failure = 1;
                backend.quit(1);
                return;
            }
        }
        if (auto ready = setup(app, state); !ready) {
            stderr_write(fmt::format("Failed to setup app: error encountered during setup hook: {}", ready.error()));
            failure = 1;
            backend.quit(1);
        }
    });
    // The last bounds of a drag that ended just before the quit.
    app.stores().save_pending();
    if (app.restart_requested()) {
        // The program restarts itself (after an update): the file now at its path is the new
        // release, while /proc/self/exe would still name the replaced one.
        if (auto executable = running_executable()) ::execl(executable->c_str(), "tesvar", nullptr);
    }
    return failure ? failure : exit_code;
}

}  // namespace tesvar
