// What a window's pixels show after its page changes, read back from the X server: content that
// goes away, shrinks or moves leaves nothing of itself behind, and translucent content keeps its
// own alpha however often it is repainted, in a translucent window (the overlay's) and in an
// opaque one (the workspace's).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "program_identity.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "fakes/test_support.hpp"
#include "gtk_loop.hpp"
// Xlib's own `Status` macro would rename ours below.
#include "program.hpp"
#include <gdk/gdkx.h>
#include <X11/Xutil.h>
#undef Status

namespace tesvar {
namespace {

using namespace std::chrono_literals;
using testing::wait_until;

// Boxes at known places on a page of the given background. `change()` removes one, shrinks one,
// moves one, repaints the translucent one's area and, in the same frame, shows the marker, whose
// pixels prove that the frame with the change is on screen; one box, away from all of them,
// never changes and must stay as it is.
constexpr const char* kPage = R"page(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: %BACKGROUND%; }
div { position: fixed; width: 40px; height: 40px; }
#gone { left: 0; top: 0; background: rgb(200, 30, 30); }
#shrinks { left: 60px; top: 0; height: 100px; background: rgb(30, 30, 200); }
#moves { left: 120px; top: 0; background: rgb(200, 200, 30); }
#half { left: 0; top: 60px; background: rgba(30, 200, 30, 0.5); color: white; font: 10px sans-serif; }
#marker { left: 0; top: 120px; background: rgb(200, 30, 200); display: none; }
#still { left: 160px; top: 160px; background: rgb(230, 120, 30); }
</style></head><body>
<div id="gone"></div><div id="shrinks"></div><div id="moves"></div><div id="half">a</div><div id="marker"></div><div id="still"></div>
<script>
window.change = (round) => {
  document.getElementById("gone")?.remove();
  document.getElementById("shrinks").style.height = "20px";
  document.getElementById("moves").style.top = round % 2 ? "60px" : "0px";
  document.getElementById("half").textContent = "round " + round;
  const marker = document.getElementById("marker");
  marker.style.display = "block";
  marker.style.background = round % 2 ? "rgb(30, 200, 200)" : "rgb(200, 30, 200)";
};
</script></body></html>)page";

class Pages final : public platform::PageHost {
public:
    platform::PageResponse serve(std::string_view path) override {
        std::string page = kPage;
        const std::string background = path.find("opaque") != std::string_view::npos ? "rgb(15, 15, 15)" : "transparent";
        page.replace(page.find("%BACKGROUND%"), 12, background);
        return {200, "text/html", page, {}};
    }
    std::string init_script(const std::string&) override { return {}; }
    void on_page_message(const std::string&, bool, std::string, platform::PageAnswer) override {}
    void on_external_navigation(const std::string&, const std::string&) override {}
    void on_document_ended(const std::string&) override {}
    void on_window_destroyed(const std::string&) override {}
};

// A pixel as the X server holds it: premultiplied ARGB in a translucent window, RGB in an opaque
// one (its alpha then counts as opaque).
struct Pixel {
    int a, r, g, b;
};

bool near(Pixel seen, Pixel wanted) {
    constexpr int kTolerance = 3;
    return std::abs(seen.a - wanted.a) <= kTolerance && std::abs(seen.r - wanted.r) <= kTolerance &&
           std::abs(seen.g - wanted.g) <= kTolerance && std::abs(seen.b - wanted.b) <= kTolerance;
}

std::string text(Pixel pixel) { return fmt::format("argb({}, {}, {}, {})", pixel.a, pixel.r, pixel.g, pixel.b); }

struct Look {
    const char* label;
    bool transparent;
    Pixel background;  // where no box is
    Pixel half;        // the translucent box over the background
};

// Translucent: what the page leaves clear stays clear (a compositing manager shows the desktop
// there); the half-green box is premultiplied. Opaque: the page's own background, and the box
// blended over it once.
const Look kLooks[] = {
    {"translucent", true, {0, 0, 0, 0}, {128, 15, 100, 15}},
    {"opaque", false, {255, 15, 15, 15}, {255, 23, 108, 23}},
};

class WindowPaint : public ::testing::TestWithParam<Look> {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        start_error_ = loop_.start(backend_, desktop_settings(), [] {
            backend_.set_page_host(std::make_shared<Pages>());
            return Status{};
        });
    }

    static void TearDownTestSuite() { loop_.stop(); }

    void SetUp() override {
        if (!x_.ok()) GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(start_error_) << start_error_.error();
    }

    // Opens a shown, undecorated window on the page and answers its X window.
    Window open(const Look& look) {
        platform::WindowConfig config;
        config.label = look.label;
        config.url = fmt::format("/{}", look.label);
        config.title = look.label;
        config.inner_size = {200, 200};
        config.decorations = false;
        config.transparent = look.transparent;
        config.visible = true;
        return backend_.call([&]() -> Window {
            if (!backend_.create_window(config)) return 0;
            GtkWidget* widget = backend_.window_impl(look.label)->widget();
            gtk_widget_realize(widget);
            return gdk_x11_window_get_xid(gtk_widget_get_window(widget));
        });
    }

    Pixel pixel(Window window, int x, int y) {
        XImage* image = XGetImage(x_.display(), window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {-1, -1, -1, -1};
        const unsigned long value = XGetPixel(image, 0, 0);
        const int depth = image->depth;
        XDestroyImage(image);
        const int alpha = depth == 32 ? static_cast<int>((value >> 24) & 0xff) : 255;
        return {alpha, static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff), static_cast<int>(value & 0xff)};
    }

    bool shows(Window window, int x, int y, Pixel wanted) {
        return wait_until([&] { return near(pixel(window, x, y), wanted); }, 20s);
    }

    void change(const Look& look, int round) {
        backend_.window_impl(look.label)->evaluate_script(fmt::format("window.change({})", round));
    }

    static inline platform::gtk::GtkBackend backend_;
    static inline testing::GtkLoop loop_;
    static inline Status start_error_;
    integration::XView x_;
};

TEST_P(WindowPaint, ChangedContentLeavesNothingBehind) {
    const Look look = GetParam();
    const Window window = open(look);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(shows(window, 20, 20, {255, 200, 30, 30})) << "the page never showed; at its first box: " << text(pixel(window, 20, 20));
    ASSERT_TRUE(shows(window, 80, 90, {255, 30, 30, 200})) << text(pixel(window, 80, 90));
    ASSERT_TRUE(shows(window, 35, 95, look.half)) << text(pixel(window, 35, 95));
    ASSERT_TRUE(shows(window, 180, 180, {255, 230, 120, 30})) << text(pixel(window, 180, 180));

    // Each round repaints every box's area; in the odd ones the moving box goes down, in the even
    // ones back up. The marker's colour tells which round's frame is on screen.
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        change(look, round);
        const Pixel marker = round % 2 ? Pixel{255, 30, 200, 200} : Pixel{255, 200, 30, 200};
        ASSERT_TRUE(shows(window, 20, 140, marker)) << "the change never showed; the marker: " << text(pixel(window, 20, 140));
        struct Spot {
            const char* what;
            int x, y;
            Pixel wanted;
        };
        const Pixel moved{255, 200, 200, 30};
        const Spot spots[] = {
            {"where the removed box was", 20, 20, look.background},
            {"where the shrunk box reached", 80, 90, look.background},
            {"the shrunk box", 80, 10, {255, 30, 30, 200}},
            {"where the moving box was", 140, round % 2 ? 20 : 80, look.background},
            {"the moving box", 140, round % 2 ? 80 : 20, moved},
            {"the translucent box", 35, 95, look.half},
            {"the box that never changes", 180, 180, {255, 230, 120, 30}},
        };
        for (const auto& spot : spots)
            EXPECT_TRUE(near(pixel(window, spot.x, spot.y), spot.wanted))
                << spot.what << " shows " << text(pixel(window, spot.x, spot.y)) << ", not " << text(spot.wanted);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowPaint, ::testing::ValuesIn(kLooks), [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tesvar
