#pragma once
// What a desktop backend provides: the event loop, windows holding the page, monitors.
// src/platform/gtk is the real one; tests/native/fakes holds the in-memory one.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "desktop/identity.hpp"
#include "desktop/window.hpp"

namespace tesvar::platform {

struct PageResponse {
    int status = 200;
    std::string mime_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one message of the page: at most once, from any thread, with the text its request
// resolves with in the posting frame. Dropping it unanswered refuses the request there.
using PageAnswer = std::function<void(std::string reply)>;

// Where the page a window shows comes from, and where its messages go.
class PageHost {
public:
    virtual ~PageHost() = default;
    // A request of the embedded scheme for `path` (with its query removed).
    virtual PageResponse serve(std::string_view path) = 0;
    // Script run before any page script in the top frame of window `window_label`, asked anew
    // for every load: it carries a fresh key that ties the load's messages to that frame.
    virtual std::string init_script(const std::string& window_label) = 0;
    // A message posted in the window's view, from any of its frames. `trusted` holds only when
    // the view's main frame shows the embedded page.
    virtual void on_page_message(const std::string& window_label, bool trusted, std::string message, PageAnswer answer) = 0;
    // A navigation away from the embedded page (a followed link): the host decides where it goes.
    virtual void on_external_navigation(const std::string& window_label, const std::string& url) = 0;
    // The window's document is gone: a new load has begun in its place (a reload, the first load
    // after its web process ended), or its web process ended. What the document held goes.
    virtual void on_document_ended(const std::string& window_label) = 0;
    // The window has gone away: forget what belonged to it.
    virtual void on_window_destroyed(const std::string& window_label) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Opens the display, with what the program tells its desktop; a clear error text when there
    // is no display.
    virtual Status init(const DesktopSettings& settings) = 0;
    virtual void set_page_host(std::shared_ptr<PageHost> host) = 0;
    // The icon every window gets: `side` x `side` RGBA pixels.
    virtual void set_window_icon(std::string_view rgba, int side) = 0;

    // Event-loop thread only, or delivered there and waited for.
    virtual Result<WindowHandle> create_window(const WindowConfig& config) = 0;
    virtual WindowHandle window(std::string_view label) = 0;
    virtual std::vector<WindowHandle> windows() = 0;
    virtual Result<std::vector<Monitor>> monitors() = 0;

    // Removes every web view's localStorage from memory and from disk, files and all, and
    // answers once it is gone. Waits: never called on the event-loop thread.
    virtual Status clear_local_storage() { return fail("this desktop keeps no page storage"); }

    // Queues `job` on the event-loop thread.
    virtual void post(std::function<void()> job) = 0;
    virtual bool on_event_thread() const = 0;

    // Runs the event loop: `ready` is its first work. Returns the exit code once the loop ends
    // (quit, or the last window closed: 0).
    virtual int run(std::function<void()> ready) = 0;
    virtual void quit(int exit_code) = 0;

    // Runs `job` on the event-loop thread and waits for its value; directly when already there.
    template <class F>
    auto call(F&& job) -> std::invoke_result_t<F>;
};

}  // namespace tesvar::platform

#include "desktop/backend_call.hpp"
