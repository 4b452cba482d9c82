#pragma once
// The Linux desktop backend: GTK 3 main loop, WebKitGTK 4.1 web views, X11.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/backend.hpp"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace tesvar::platform::gtk {

class GtkWindowImpl;

class GtkBackend final : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;

    Status init(const DesktopSettings& settings) override;
    void set_page_host(std::shared_ptr<PageHost> host) override { page_host_ = std::move(host); }
    void set_window_icon(std::string_view rgba, int side) override;

    Result<WindowHandle> create_window(const WindowConfig& config) override;
    WindowHandle window(std::string_view label) override;
    std::vector<WindowHandle> windows() override;
    Result<std::vector<Monitor>> monitors() override;

    Status clear_local_storage() override;

    void post(std::function<void()> job) override;
    bool on_event_thread() const override { return std::this_thread::get_id() == event_thread_; }

    int run(std::function<void()> ready) override;
    void quit(int exit_code) override;

    // Backend-internal: the window is gone (called on the event-loop thread).
    void forget_window(const std::string& label);
    PageHost* page_host() const { return page_host_.get(); }
    WebKitWebContext* web_context() const { return context_; }
    bool automation() const { return settings_.automation; }
    const DesktopSettings& settings() const { return settings_; }
    std::shared_ptr<GtkWindowImpl> window_impl(std::string_view label);

private:
    void ensure_web_context();
    // Runs the jobs posted so far, in order, until one of them ends the loop.
    void run_posted();

    std::thread::id event_thread_;
    GMainLoop* loop_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    DesktopSettings settings_;
    bool running_ = false;
    bool ended_ = false;
    int exit_code_ = 0;
    // Posted jobs wait here for the loop. Once it has ended they are dropped, so a caller
    // waiting on one (Backend::call) learns that, instead of waiting for ever.
    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    unsigned posted_source_ = 0;  // the GLib idle source that will run them, while one waits
    bool posting_closed_ = false;
    std::shared_ptr<PageHost> page_host_;
    mutable std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<GtkWindowImpl>, std::less<>> windows_;
};

// The origin of the embedded page in every window.
inline constexpr const char* kPageScheme = "tesvar";
inline constexpr const char* kPageOrigin = "tesvar://localhost";

}  // namespace tesvar::platform::gtk
