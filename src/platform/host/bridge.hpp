#pragma once
// The host's side of the page interface: serves the embedded page with its security policy,
// takes the page's command requests, checks framework commands against the permission set,
// answers each request exactly once, streams channel messages and delivers events.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "desktop/backend.hpp"
#include "host/hosting_config.hpp"
#include "host/ipc.hpp"

namespace tesvar::platform {

struct BridgeHooks {
    // The program's own commands; answers false when the name is not one of them.
    std::function<bool(CommandRequest)> dispatch;
    // Shows a window the way the program always does (with capture protection).
    std::function<void(WindowHandle)> reveal;
    // Hands an address to the desktop's default handler.
    std::function<Status(const std::string&)> open_url;
    // The document of a window is gone (a new load, its web process ended, the window closed).
    std::function<void(const std::string& window_label)> document_ended;
};

class BridgeHost final : public PageHost, public std::enable_shared_from_this<BridgeHost> {
public:
    BridgeHost(App& app, const HostingConfig& config, BridgeHooks hooks);

    PageResponse serve(std::string_view path) override;
    std::string init_script(const std::string& window_label) override;
    void on_page_message(const std::string& window_label, bool trusted, std::string message, PageAnswer answer) override;
    void on_external_navigation(const std::string& window_label, const std::string& url) override;
    void on_document_ended(const std::string& window_label) override;
    void on_window_destroyed(const std::string& window_label) override;

    // Delivers an event to the listeners of every window, or of one window only.
    void emit(std::string_view event, const Json& payload, std::optional<std::string_view> only_window = std::nullopt);

private:
    // The key of a window's current load; only its top frame knows it.
    struct PageKey {
        std::string secret;
        bool refusal_logged = false;
    };
    // False (and logged once per load) for a message without the load's key.
    bool from_top_frame(const std::string& window_label, std::string_view key);

    struct Listener {
        std::string window_label;
        std::string event;
        uint64_t id;
        uint64_t callback;
    };

    void handle(const std::string& window_label, PageAnswer answer, std::string command, Json args);
    Result<Json> framework_command(const std::string& window_label, std::string_view command, const Json& args);
    Result<Json> event_command(const std::string& window_label, std::string_view command, const Json& args);
    Result<Json> window_command(const std::string& window_label, std::string_view command, const Json& args);
    Result<Json> store_command(std::string_view command, const Json& args);
    Result<Json> open_url(const Json& args);

    App& app_;
    const HostingConfig& config_;
    BridgeHooks hooks_;
    const std::string window_target_;  // the log target of window lines
    std::mutex keys_mutex_;
    std::map<std::string, PageKey, std::less<>> keys_;
    std::mutex listeners_mutex_;
    std::vector<Listener> listeners_;
    std::atomic<uint64_t> next_listener_{1};
};

// The text a request resolves with: [true, result] or [false, error text].
std::string reply_text(const Result<Json>& outcome);
// The script that calls into the page's interface object: `__channel`, `__callback`.
std::string page_call(std::string_view function, const std::vector<std::string>& arguments);
// JSON as page script text (never fails: invalid UTF-8 is replaced).
std::string json_script(const Json& value);

extern const std::string_view bridge_script_text;

}  // namespace tesvar::platform
