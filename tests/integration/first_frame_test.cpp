// A document served through the page scheme gets its first frame before its scripts run: WebKit
// would otherwise run a deferred module in the task in which the last stylesheet arrives, before
// painting anything, and the static start-up panel would wait for the whole module graph.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "program_identity.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "fakes/test_support.hpp"
#include "gtk_loop.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// The shape of the program's own page: a module script, then a stylesheet, then a static panel.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>first frame</title>
<script type="module" src="/main.js"></script><link rel="stylesheet" href="/style.css"></head>
<body><div style="min-height:100vh;background:#0f0f0f;color:#e5e5e5">Starting</div></body></html>)";
// The page tags its message with the query string, so a window opened on "/?shown" posts "script
// ran shown".
constexpr const char* kScript = "window.webkit.messageHandlers.tesvar.postMessage('script ran ' + location.search.slice(1));";
constexpr const char* kStyle = "html, body { margin: 0; }";

// Keeps what happened in order: the page's messages and, per window, its draws after a commit.
class Timeline final : public platform::PageHost {
public:
    // Any other path, such as the document's own, gets the page.
    platform::PageResponse serve(std::string_view path) override {
        if (path == "/main.js") return {200, "text/javascript", kScript, {}};
        if (path == "/style.css") return {200, "text/css", kStyle, {}};
        return {200, "text/html", kPage, {}};
    }
    std::string init_script(const std::string&) override { return {}; }
    // Each page message is noted word for word; its other arguments and the answer are unused.
    void on_page_message(const std::string&, bool, std::string message, platform::PageAnswer) override { note(message); }
    void on_external_navigation(const std::string&, const std::string&) override {}
    void on_document_ended(const std::string&) override {}
    void on_window_destroyed(const std::string&) override {}

    // Notes arrive on the GTK loop's thread while the test thread reads them, hence the lock.
    void note(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy, so callers search it without holding the lock.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool saw(const std::string& event) {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Per-window state shared by both signal handlers; committed stays false until the document
// commits, so earlier draws of the empty view are not noted.
struct Watched {
    Timeline* timeline;
    std::string label;
    bool committed = false;
};

void on_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* watched = static_cast<Watched*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) watched->committed = true;
}

gboolean on_drawn(GtkWidget*, cairo_t*, gpointer data) {
    auto* watched = static_cast<Watched*>(data);
    if (watched->committed) watched->timeline->note("drawn " + watched->label);
    // FALSE lets the view's other draw handlers run as usual.
    return FALSE;
}

class FirstFrame : public ::testing::Test {
protected:
    // Without a display nothing starts, and SetUp skips each test.
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        // The page host is set inside the loop, before any window exists to ask it for a page.
        start_error_ = loop_.start(backend_, desktop_settings(), [] {
            backend_.set_page_host(timeline_);
            return Status{};
        });
    }

    static void TearDownTestSuite() { loop_.stop(); }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(start_error_) << start_error_.error();
    }

    // Opens a window on the page, watching its view from before the first load.
    void open(const std::string& label, bool visible) {
        // Held by unique_ptr so the Watched the handlers point at keeps its address when the
        // vector grows.
        watched_.push_back(std::make_unique<Watched>(Watched{timeline_.get(), label}));
        Watched* watched = watched_.back().get();
        platform::WindowConfig config;
        config.label = label;
        config.url = "/?" + label;
        config.title = label;
        config.visible = visible;
        // Creating the window and connecting its signals happen in one job on the loop thread, so
        // no load or draw event can come in between.
        const bool opened = backend_.call([&] {
            auto created = backend_.create_window(config);
            if (!created) return false;
            WebKitWebView* view = backend_.window_impl(label)->web_view();
            g_signal_connect(view, "load-changed", G_CALLBACK(on_committed), watched);
            g_signal_connect_after(view, "draw", G_CALLBACK(on_drawn), watched);
            return true;
        });
        ASSERT_TRUE(opened);
    }

    // The timeline is shared across tests; the window labels keep their events apart.
    static inline std::shared_ptr<Timeline> timeline_ = std::make_shared<Timeline>();
    static inline platform::gtk::GtkBackend backend_;
    static inline testing::GtkLoop loop_;
    static inline Status start_error_;
    std::vector<std::unique_ptr<Watched>> watched_;
};

TEST_F(FirstFrame, AShownWindowDrawsItsDocumentBeforeTheScriptsRun) {
    open("shown", true);
    ASSERT_TRUE(wait_until([&] { return timeline_->saw("script ran shown"); }, 30s)) << "the page's script never ran";
    const auto events = timeline_->events();
    // If no "drawn shown" was ever noted, find returns end, whose distance equals the event count
    // and exceeds the script's index, so the check fails.
    const auto drawn = std::find(events.begin(), events.end(), "drawn shown");
    const auto ran = std::find(events.begin(), events.end(), "script ran shown");
    EXPECT_LT(drawn - events.begin(), ran - events.begin()) << "the module ran before the document's first frame";
}

TEST_F(FirstFrame, AHiddenWindowsScriptsRunWithoutAFrame) {
    // A hidden window never draws, so only the script's run is checked.
    open("hidden", false);
    EXPECT_TRUE(wait_until([&] { return timeline_->saw("script ran hidden"); }, 30s)) << "the page's script never ran";
}

}  // namespace
}  // namespace tesvar
