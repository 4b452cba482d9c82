// The real GTK backend and bridge around a test page: the page checks the bridge from inside
// a real web view and reports through the log command (stdout).
#include <cstdlib>

#include "command_table.hpp"
#include "host/assets.hpp"
#include "host/hosting_config.hpp"
#include "program_identity.hpp"
#include "shell_commands.hpp"
#include "host/bridge.hpp"
#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_desktop.hpp"
#include "base/log.hpp"
#include "reply_ledger.hpp"
#include "window_control.hpp"

using namespace tesvar;
using namespace tesvar::platform;

namespace {

// Handles test_stream. It sends "piece 0" up to "piece n-1" on the onEvent channel, and only then
// answers with the count. A count of 3 sends three pieces and answers 3; a count of 2.7 is cut to
// two pieces but is answered as 2.7.
Task<void> stream_pieces(CommandRequest request) {
    auto count = command_arg<double>(request, "count");
    auto channel = command_channel(request, "onEvent");
    // Either failure answers with its argument error, the count's first, and nothing is sent on
    // the channel.
    if (!count || !channel) {
        request.reply->send(fail(!count ? count.error() : channel.error()));
        co_return;
    }
    for (int i = 0; i < static_cast<int>(*count); ++i) (*channel)->send(Json("piece " + std::to_string(i)));
    request.reply->send(Json(*count));
}

}  // namespace

int main() {
    gtk::GtkBackend desktop;
    hosts::ReplyLedger ledger;
    // The app and bridge get this wrapper, not the GTK backend, so each page message carrying an
    // id is counted in the ledger before it reaches the bridge.
    hosts::LedgerBackend backend(desktop, ledger);
    const auto settings = desktop_settings();
    if (auto opened = backend.init(settings); !opened) {
        stderr_write(opened.error());
        return 1;
    }
    App app(backend, gtk::desktop_services(desktop, settings), settings.identity, app_paths_for(settings.identity.identifier));
    log_configure({});
    auto state = std::make_shared<AppState>();
    auto config = hosting_config_build(app_config_text, security_config_text, settings.identity, TESVAR_CSP_CONNECT_HOSTS,
                                       embedded_page());
    if (!config) {
        stderr_write(config.error());
        return 1;
    }
    auto bridge = std::make_shared<BridgeHost>(
        app, *config,
        BridgeHooks{.dispatch =
                        [&](CommandRequest request) {
                            // The test commands are matched before dispatch_command, so each of
                            // them takes precedence over any program command of the same name.
                            if (request.name == "test_echo") {
                                request.reply->send(request.args.value("value", Json(nullptr)));
                                return true;
                            }
                            if (request.name == "test_mode") {
                                const char* mode = std::getenv("TESVAR_BRIDGE_MODE");
                                request.reply->send(Json(mode ? mode : ""));
                                return true;
                            }
                            if (request.name == "test_ledger") {
                                // The summary leaves out this request itself, since it is the last
                                // one asked and its answer is the one being sent.
                                request.reply->send(ledger.summary());
                                return true;
                            }
                            if (request.name == "test_stream") {
                                // The dispatch returns true at once; the pieces and the answer
                                // follow from the spawned task, which owns the moved request.
                                app.spawn_task(stream_pieces(std::move(request)));
                                return true;
                            }
                            return dispatch_command(app, state, std::move(request));
                        },
                    .reveal = [&](WindowHandle window) { reveal_window(app, std::move(window)); },
                    .open_url = [](const std::string&) -> Status { return fail("no opener in the bridge check"); }});
    // Passes through LedgerBackend::set_page_host, which wraps the bridge in its counting page
    // host before the GTK backend sees it.
    backend.set_page_host(bridge);
    app.set_event_sink([bridge](std::string_view name, const Json& payload) { bridge->emit(name, payload); });
    return backend.run([&] {
        // The first configured window is created visible once the loop runs; a failure prints its
        // error and quits with 1.
        auto definition = config->windows.at(0);
        definition.visible = true;
        if (auto created = backend.create_window(definition); !created) {
            stderr_write(created.error());
            backend.quit(1);
        }
    });
}
