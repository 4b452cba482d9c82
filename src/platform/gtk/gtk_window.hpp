#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/window.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkMonitor GdkMonitor;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace tesvar::platform::gtk {

class GtkBackend;

// A GTK toplevel holding one web view. Every method may be called from any thread; the work
// runs on the event-loop thread. After the window is destroyed, methods fail with a text.
class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
public:
    GtkWindowImpl(GtkBackend& backend, WindowConfig config);
    ~GtkWindowImpl() override;

    // Event-loop thread: builds the widgets and loads the page.
    Status build();

    const std::string& label() const override { return config_.label; }
    Status show() override;
    Status hide() override;
    Result<bool> is_visible() override;
    Status set_content_protected(bool enabled) override;
    Status set_ignore_cursor_events(bool ignore) override;
    Status set_focus() override;
    Status center() override;
    Status set_size(LogicalSize size) override;
    Status set_position(LogicalPosition position) override;
    Result<PhysicalPosition> outer_position() override;
    Result<PhysicalSize> outer_size() override;
    Result<PhysicalSize> inner_size() override;
    Result<double> scale_factor() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Status start_dragging() override;
    Status toggle_maximize() override;
    Status close() override;
    void on_event(std::function<void(const WindowEvent&)> handler) override;
    void evaluate_script(std::string script) override;

    WebKitWebView* web_view() const { return view_; }
    GtkWidget* widget() const { return window_; }

    // Signal handlers (event-loop thread).
    void handle_configure(int x, int y, int width, int height);
    void handle_focus(bool focused);
    void handle_destroyed();
    void handle_page_message(std::string message, JSCContext* context, WebKitScriptMessageReply* reply);
    // Puts the page interface with a fresh key into the view's top frame, for the next load.
    void inject_page_interface(WebKitUserContentManager* content);
    bool handle_navigation(const std::string& uri, bool in_place, bool by_user);
    void handle_close_request();
    void handle_page_closed();
    bool allows_media_request(bool audio, bool video, bool display) const;
    void handle_load_started();
    // The view's web process ended (`why`, in words): its page is loaded again.
    void handle_web_process_ended(const char* why);

private:
    template <class F>
    auto on_loop(F&& job) -> std::invoke_result_t<F>;
    void dispatch(const WindowEvent& event);
    void move_to(int x, int y);
    void remember_hidden_size(PhysicalSize size);
    // Where the window is, or (hidden) where the next show puts it; none before it was ever shown
    // or sent anywhere.
    std::optional<PhysicalPosition> known_position() const;
    // The monitor the window is on, or (hidden) the one it will show on; none when there is none.
    GdkMonitor* monitor_now();
    bool page_is_embedded() const;

    GtkBackend& backend_;
    WindowConfig config_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool destroyed_ = false;
    bool have_geometry_ = false;  // a configure event has come
    PhysicalPosition last_position_;  // as the last configure event told
    PhysicalSize last_size_;
    // Moves and resizes made while hidden, which no configure event tells of before the next show.
    std::optional<PhysicalPosition> hidden_position_;
    std::optional<PhysicalSize> hidden_size_;
    std::vector<std::function<void(const WindowEvent&)>> handlers_;
    struct PageReply;
    // Scripts for the page and answers to its requests, in the order they were given.
    struct Outgoing {
        std::string text;
        std::shared_ptr<PageReply> reply;  // none: `text` is a script
    };
    void answer(std::shared_ptr<PageReply> reply, std::string text);
    void post_outgoing();
    std::mutex outgoing_mutex_;
    std::vector<Outgoing> outgoing_;
    static constexpr std::chrono::seconds kPageReloadPause{10};
    bool page_ended_before_ = false;
    std::chrono::steady_clock::time_point last_page_end_{};
};

}  // namespace tesvar::platform::gtk
