// What the web view asks the program, under X11 without automation: a close request goes
// through the page's leave-page question, media requests are granted for audio only, and a
// move asked for by a press follows the pointer only while that press is held.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "program_identity.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "fakes/test_support.hpp"
#include "gtk_loop.hpp"

// From gdk/gdkx.h, whose X11 macros (None, Status, Bool) collide with the test's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace tesvar {
namespace {

using namespace std::chrono_literals;

// Marks itself dirty on the first key, asks before unloading once dirty, and reports
// what getUserMedia answered.
constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>requests</title><body><script>
const post = (text) => window.webkit.messageHandlers.tesvar.postMessage(text);
let dirty = false;
addEventListener("mousedown", () => post("clicked"));
addEventListener("keydown", () => { if (!dirty) { dirty = true; post("dirty"); } });
addEventListener("beforeunload", (event) => { if (dirty) { event.preventDefault(); event.returnValue = "unsaved"; } });
window.media = async (kind) => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia(kind === "audio" ? { audio: true } : { video: true });
    stream.getTracks().forEach((track) => track.stop());
    post(kind + " granted");
  } catch (error) {
    post(kind + " " + error.name);
  }
};
post("loaded " + location.search.slice(1));
</script></body>)";

class RecordingHost final : public platform::PageHost {
public:
    platform::PageResponse serve(std::string_view) override { return {200, "text/html", kPage, {}}; }
    std::string init_script(const std::string&) override { return {}; }
    void on_page_message(const std::string&, bool, std::string message, platform::PageAnswer) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    void on_external_navigation(const std::string&, const std::string&) override {}
    void on_document_ended(const std::string&) override {}
    void on_window_destroyed(const std::string&) override {}

    bool saw(const std::string& message) {
        std::lock_guard lock(mutex_);
        return std::find(messages_.begin(), messages_.end(), message) != messages_.end();
    }
    size_t count(const std::string& message) {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count(messages_.begin(), messages_.end(), message));
    }
    std::string starting_with(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (const auto& message : messages_)
            if (message.starts_with(prefix)) return message;
        return {};
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

using testing::wait_until;

std::atomic<int> before_unload_questions{0};

gboolean count_before_unload(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) ++before_unload_questions;
    return FALSE;  // WebKit's own dialog answers
}

// One event loop for the suite (GLib takes its log writer once per process); a hidden window
// keeps the loop running while the tests close theirs.
class WebViewRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        start_error_ = loop_.start(backend_, desktop_settings(), [] {
            backend_.set_page_host(host_);
            platform::WindowConfig keeper;
            keeper.label = "keeper";
            keeper.url = "/";
            keeper.visible = false;
            auto created = backend_.create_window(keeper);
            return created ? Status{} : Status{fail(created.error())};
        });
    }

    static void TearDownTestSuite() { loop_.stop(); }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool (scripts/install-deps)";
        ASSERT_TRUE(start_error_) << start_error_.error();
    }

    // A framed window with the page, focused, its X id.
    unsigned long open(const std::string& label) {
        platform::WindowConfig config;
        config.label = label;
        config.url = "/?" + label;
        config.title = label;
        auto xid = backend_.call([&]() -> unsigned long {
            auto created = backend_.create_window(config);
            if (!created) return 0;
            auto window = backend_.window_impl(label);
            g_signal_connect(window->web_view(), "script-dialog", G_CALLBACK(count_before_unload), nullptr);
            // WebKit's stand-in microphone and camera: without devices it refuses before asking.
            webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(window->web_view()), TRUE);
            gtk_widget_realize(window->widget());
            return gdk_x11_window_get_xid(gtk_widget_get_window(window->widget()));
        });
        EXPECT_NE(xid, 0u);
        EXPECT_TRUE(wait_until([&] { return host_->saw("loaded " + label); }, 20s)) << "the page did not load";
        return xid;
    }

    bool exists(const std::string& label) { return backend_.window(label) != nullptr; }

    // A real click in the middle of the window, wherever the X server put it.
    void click_inside(const std::string& label) {
        auto [x, y] = backend_.call([&]() -> std::pair<int, int> {
            GtkWidget* widget = backend_.window_impl(label)->widget();
            int left = 0, top = 0;
            gdk_window_get_origin(gtk_widget_get_window(widget), &left, &top);
            return {left + gtk_widget_get_allocated_width(widget) / 2, top + gtk_widget_get_allocated_height(widget) / 2};
        });
        // From a corner first: --sync waits for a motion, and the pointer may be there already.
        xdotool("mousemove 0 0 mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        ASSERT_TRUE(wait_until([&] { return host_->saw("clicked"); }, 10s)) << "the click did not reach the page";
    }

    // The window's top-left corner on the screen, as the X server has it.
    std::pair<int, int> origin(const std::string& label) {
        return backend_.call([&]() -> std::pair<int, int> {
            int left = 0, top = 0;
            gdk_window_get_origin(gtk_widget_get_window(backend_.window_impl(label)->widget()), &left, &top);
            return {left, top};
        });
    }

    // Real input through the X server, as a user's.
    static void xdotool(const std::string& actions) {
        const std::string command = "xdotool " + actions;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // What the window manager's close button does.
    void request_close(const std::string& label) {
        backend_.call([&]() -> int {
            if (auto window = backend_.window_impl(label)) gtk_window_close(GTK_WINDOW(window->widget()));
            return 0;
        });
    }

    static void keys(unsigned long xid, const std::string& key) { xdotool("windowfocus --sync " + std::to_string(xid) + " key " + key); }

    static inline std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    static inline platform::gtk::GtkBackend backend_;
    static inline testing::GtkLoop loop_;
    static inline Status start_error_;
};

TEST_F(WebViewRequests, ClosingAPageWithoutUnsavedWorkClosesAtOnce) {
    open("clean");
    request_close("clean");
    EXPECT_TRUE(wait_until([&] { return !exists("clean"); }, 10s));
    EXPECT_EQ(before_unload_questions.load(), 0);
}

TEST_F(WebViewRequests, ClosingAPageWithUnsavedWorkAsksAndStaysWhenDeclined) {
    before_unload_questions = 0;
    const auto xid = open("dirty");
    keys(xid, "a");
    // WebKit asks only once the user has interacted with the page.
    click_inside("dirty");
    ASSERT_TRUE(wait_until([&] { return host_->saw("dirty"); }, 10s));

    request_close("dirty");
    ASSERT_TRUE(wait_until([&] { return before_unload_questions.load() == 1; }, 10s)) << "no leave-page question";
    keys(xid, "Escape");
    // The page answers a script after the question was declined: the window is still there.
    backend_.window("dirty")->evaluate_script("window.webkit.messageHandlers.tesvar.postMessage('still open')");
    ASSERT_TRUE(wait_until([&] { return host_->saw("still open"); }, 10s));
    EXPECT_TRUE(exists("dirty"));

    request_close("dirty");
    ASSERT_TRUE(wait_until([&] { return before_unload_questions.load() == 2; }, 10s));
    keys(xid, "Return");
    EXPECT_TRUE(wait_until([&] { return !exists("dirty"); }, 10s)) << "the accepted question did not close the window";
}

TEST_F(WebViewRequests, AnAudioRequestIsGrantedAndAVideoRequestDenied) {
    open("media");
    auto window = backend_.window("media");
    window->evaluate_script("media('video')");
    ASSERT_TRUE(wait_until([&] { return !host_->starting_with("video ").empty(); }, 20s));
    EXPECT_EQ(host_->starting_with("video "), "video NotAllowedError");
    window->evaluate_script("media('audio')");
    ASSERT_TRUE(wait_until([&] { return !host_->starting_with("audio ").empty(); }, 20s));
    // Without a capture device the grant still shows: the failure is then no refusal.
    EXPECT_NE(host_->starting_with("audio "), "audio NotAllowedError");
}

// A press on a drag region asks for the move after the page's mousedown: by then a quick click
// may be over, and the pointer must not take the window along without a button held.
TEST_F(WebViewRequests, AMoveAskedForAfterTheClickEndedLeavesTheWindowWhereItIs) {
    open("click");
    const auto clicks = host_->count("clicked");
    click_inside("click");
    ASSERT_TRUE(wait_until([&] { return host_->count("clicked") == clicks + 1; }, 10s));
    const auto before = origin("click");
    ASSERT_TRUE(backend_.window("click")->start_dragging());

    // The next click reaches the page, which it would not while a drag held the pointer.
    xdotool("mousemove_relative --sync 40 30 click 1");
    ASSERT_TRUE(wait_until([&] { return host_->count("clicked") == clicks + 2; }, 10s)) << "the pointer is still held";
    EXPECT_EQ(origin("click"), before);
}

TEST_F(WebViewRequests, AMoveAskedForWhileThePressIsHeldFollowsThePointer) {
    open("drag");
    const auto [left, top] = origin("drag");
    const int width = backend_.call([&] { return gtk_widget_get_allocated_width(backend_.window_impl("drag")->widget()); });
    const auto clicks = host_->count("clicked");
    xdotool("mousemove --sync " + std::to_string(left + width / 2) + " " + std::to_string(top + 20) + " mousedown 1");
    ASSERT_TRUE(wait_until([&] { return host_->count("clicked") == clicks + 1; }, 10s)) << "the press did not reach the page";
    ASSERT_TRUE(backend_.window("drag")->start_dragging());

    xdotool("mousemove_relative --sync 40 30");
    const bool moved = wait_until([&] { return origin("drag") == std::pair{left + 40, top + 30}; }, 10s);
    xdotool("mouseup 1");
    EXPECT_TRUE(moved) << "the window stayed at " << origin("drag").first << "," << origin("drag").second;
}

}  // namespace
}  // namespace tesvar
