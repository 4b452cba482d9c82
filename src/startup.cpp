#include "startup.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "ai_commands.hpp"
#include "transcription_commands.hpp"
#include "commands.hpp"
#include "media_permissions.hpp"
#include "shell_commands.hpp"
#include "signed_updates.hpp"
#include "text_export.hpp"
#include "oauth.hpp"
#include "host/assets.hpp"
#include "host/bridge.hpp"
#include "base/env_file.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "desktop/opener.hpp"
#include "host/single_instance.hpp"
#include "host/updater.hpp"
#include "base/files.hpp"
#include "screenshot.hpp"
#include "screenshot_analysis.hpp"
#include "assist.hpp"
#include "shortcut_actions.hpp"
#include "window_control.hpp"

namespace tesvar {

using namespace platform;

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kScreenshotTarget = "tesvar_lib::screenshot";

// One body each, by construction: the kind of the function chooses the constructor.
struct CommandEntry {
    constexpr CommandEntry(std::string_view command, EventLoopCommand body) : name(command), event_loop(body) {}
    constexpr CommandEntry(std::string_view command, TaskCommand body) : name(command), task(body) {}

    std::string_view name;
    EventLoopCommand event_loop = nullptr;
    TaskCommand task = nullptr;
};

// Event-loop commands run inside the dispatcher; task commands run detached.
constexpr CommandEntry kCommands[] = {
    {"get_opacity", get_opacity},
    {"set_opacity", set_opacity},
    {"auth_set_token", auth_set_token},
    {"open_workspace", open_workspace},
    {"set_user_context", set_user_context},
    {"get_media_permission_status", get_media_permission_status},
    {"request_microphone_permission", request_microphone_permission},
    {"request_screen_capture_permission", request_screen_capture_permission},
    {"open_media_permission_settings", open_media_permission_settings},
    {"quit_app", quit_app},
    {"show_main_window", show_main_window},
    {"set_shortcut", set_shortcut},
    {"get_shortcuts", get_shortcuts},
    {"update_content_dimensions", update_content_dimensions},
    {"signed_update_status", signed_update_status},
    {"install_signed_update", install_signed_update},
    {"google_oauth_sign_in", google_oauth_sign_in},
    {"take_screenshot", take_screenshot},
    {"delete_screenshot", delete_screenshot},
    {"clear_screenshots", clear_screenshots},
    {"start_transcription_capture", start_transcription_capture},
    {"read_transcription_chunks", read_transcription_chunks},
    {"cancel_transcription_capture", cancel_transcription_capture},
    {"list_audio_input_devices", list_audio_input_devices},
    {"cancel_answer", cancel_answer},
    {"clear_user_context", clear_user_context},
    {"assist_stream", assist_stream},
    {"gemini_chat_stream", gemini_chat_stream},
    {"process_screenshots", process_screenshots},
    {"generate_suggestions", generate_suggestions},
    {"generate_session_summary", generate_session_summary},
    {"stop_transcription_capture", stop_transcription_capture},
    {"save_text_export", save_text_export},
};

constexpr bool listed(std::string_view name, const auto& names) {
    return std::ranges::count_if(names, [&](const auto& other) { return std::string_view(other) == name; }) == 1;
}

// The table holds exactly the contract's program commands, once each.
constexpr bool table_matches_contract() {
    const auto table_names = [] {
        std::array<std::string_view, std::size(kCommands)> names{};
        std::ranges::transform(kCommands, names.begin(), &CommandEntry::name);
        return names;
    }();
    return std::size(kCommands) == std::size(contract::kCommandNames) &&
           std::ranges::all_of(kCommands, [&](const CommandEntry& entry) {
               return listed(entry.name, contract::kCommandNames) && listed(entry.name, table_names);
           });
}
static_assert(table_matches_contract(), "the command table and shared/commands.json name different commands");

}  // namespace

bool dispatch_command(App& app, const std::shared_ptr<AppState>& state, CommandRequest request) {
    const auto entry = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandEntry& e) { return e.name == request.name; });
    if (entry == std::end(kCommands)) return false;
    auto reply = request.reply;
    if (entry->event_loop) {
        CommandContext context{app, state, std::move(request)};
        try {
            reply->send(entry->event_loop(context));
        } catch (const std::exception& error) {
            reply->send(fail(fmt::format("command {} failed: {}", entry->name, error.what())));
        }
        return true;
    }
    app.spawn_task([](App& app, std::shared_ptr<AppState> state, CommandRequest request, TaskCommand body) -> Task<void> {
        auto reply = request.reply;
        // A named context: g++ 12 destroys a temporary passed straight into a coroutine call twice.
        const std::string name = request.name;
        CommandContext context{app, std::move(state), std::move(request)};
        Result<Json> outcome = fail("");
        try {
            outcome = co_await body(std::move(context));
        } catch (const std::exception& error) {
            // Every request is answered, even when its body breaks.
            outcome = fail(fmt::format("command {} failed: {}", name, error.what()));
        }
        reply->send(std::move(outcome));
    }(app, state, std::move(request), entry->task));
    return true;
}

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

std::vector<Plugin> builtin_plugins() {
    std::vector<Plugin> plugins;
    plugins.push_back({"opener", nullptr});
    plugins.push_back({"notification", nullptr});
    plugins.push_back({"os", nullptr});
    plugins.push_back({"log", [](App& app) -> Result<PluginStart> {
                           LogConfig config;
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
                           auto instance = SingleInstance::acquire(app.identity().identifier, launch, [&app](SecondLaunch) {
                               app.backend().post([&app] { on_second_launch(app); });
                           });
                           if (!instance) return fail(instance.error());
                           if (!*instance) return PluginStart{.end_process = true, .exit_code = 0};
                           app.state().manage(std::shared_ptr<SingleInstance>(std::move(*instance)));
                           return PluginStart{};
                       }});
    return plugins;
}

namespace {

// Screenshots of an earlier run: the queue is empty at start, so every PNG is an orphan.
void remove_orphaned_screenshots(App& app) {
    const auto folder = screenshots_dir(app);
    if (!folder) return;
    std::error_code error;
    // An entry that cannot be read ends the walk; nothing here may throw.
    for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != ".png") continue;
        if (::unlink(path.c_str()) != 0)
            log_warn(kScreenshotTarget, "[screenshot] Could not remove orphaned capture {}: {}", path.string(),
                     std::strerror(errno));
    }
}

}  // namespace

Status setup(App& app) {
    remove_orphaned_screenshots(app);
    auto store = app.stores().open(kWindowStateFile);
    if (!store) return fail(store.error());
    if (auto main = app.window_get("main")) {
        restore_window_bounds(app, **store, *main);
        attach_bounds_saver(app, *main);
        reveal_window(app, main);
    }
    // Configurable bindings first: a binding the user chose wins over a fixed shortcut.
    if (auto registered = register_configurable_shortcuts(app); !registered) return registered;
    register_fixed_shortcuts(app);
    // The AI proxy connection is opened early so the first answer skips connection set-up.
    app.spawn_task(prewarm_ai_proxy());
    return {};
}

int run(Backend& backend, const ServicesFactory& make_services) {
    ::signal(SIGPIPE, SIG_IGN);
    // Meeting records, notes and the log live in the data folder and the web view's storage there.
    umask_make_private();
    std::error_code cwd_error;
    const auto working_directory = std::filesystem::current_path(cwd_error);
    load_environment(working_directory);

    const DesktopSettings settings = desktop_settings();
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
    for (auto& plugin : builtin_plugins()) app.plugin_register(std::move(plugin));

    auto state = std::make_shared<AppState>();
    app.state().manage(state);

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
        });
    backend.set_page_host(bridge);
    backend.set_window_icon(hosting.window_icon_rgba, kWindowIconSide);
    app.set_event_sink([bridge](std::string_view name, const Json& payload) { bridge->emit(name, payload); });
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
        if (auto ready = setup(app); !ready) {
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
