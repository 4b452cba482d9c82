// Whether a window of the overlay's kind (the program's own backend: translucent, undecorated,
// 360×600, painted as the program paints it) shows exactly what its page holds after the page's
// content shrinks, moves and goes away over many frames: its pixels read back from the X server,
// against those of the same page loaded in its final state in a fresh window of the same kind.
// The page is the overlay's look in small: the shell's translucent background, a transcript line
// that grows and is cut back, a live dot whose halo steps, a box that moves, one that shrinks and
// one that goes.
// Usage: stale_pixels [changes]   (needs an X display)
// Prints: stale_pixels=<n> window_pixels=<n> worst=<largest channel difference> [within=<box>]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_window.hpp"
#include "program_identity.hpp"
// Xlib's own `Status` macro would rename ours above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#undef Status

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// `step(n)` makes the n-th change; `final(n)` puts the page straight into the state n changes
// leave. The marker's colour follows the number of changes, so a grab knows which frame it sees.
constexpr const char* kPage = R"page(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; }
body { background: rgb(19 30 23 / 0.8); color: rgb(238 243 239); font: 13px sans-serif; }
div { position: fixed; }
#line { left: 12px; right: 12px; bottom: 40px; height: 36px; white-space: nowrap; overflow: hidden;
        background: rgb(12 20 15); border: 1px solid rgb(52 72 59 / 0.8); border-radius: 10px; }
#dot { left: 20px; bottom: 100px; width: 7px; height: 7px; border-radius: 50%; background: rgb(172 213 183); }
#moves { left: 40px; top: 40px; width: 60px; height: 30px; background: rgb(84 110 93 / 0.6); border-radius: 9px; }
#shrinks { left: 140px; top: 40px; width: 120px; height: 160px; background: rgb(27 41 32); }
#gone { left: 40px; top: 240px; width: 200px; height: 80px; background: rgb(222 168 110 / 0.5); }
#marker { left: 300px; top: 10px; width: 20px; height: 20px; }
</style></head><body>
<div id="line"></div><div id="dot"></div><div id="moves"></div><div id="shrinks"></div><div id="gone"></div><div id="marker"></div>
<script>
const MARKS = ["rgb(200, 30, 200)", "rgb(30, 200, 200)", "rgb(200, 200, 30)"];
window.apply = (n) => {
  const words = Array.from({ length: n % 7 === 6 ? 3 : (n % 7) * 6 + 2 }, (_, i) => "word" + ((n + i) % 13));
  document.getElementById("line").textContent = words.join(" ");
  document.getElementById("dot").style.boxShadow = n % 2 ? "0 0 0 5px rgb(172 213 183 / 0.12)" : "0 0 0 3px rgb(172 213 183 / 0.35)";
  const moves = document.getElementById("moves");
  moves.style.left = 40 + (n % 5) * 37 + "px";
  moves.style.top = 40 + (n % 3) * 61 + "px";
  document.getElementById("shrinks").style.height = Math.max(10, 160 - n * 9) + "px";
  if (n >= 3) document.getElementById("gone")?.remove();
  document.getElementById("marker").style.background = MARKS[n % 3];
};
window.apply(new URLSearchParams(location.search).has("final") ? Number(new URLSearchParams(location.search).get("final")) : 0);
</script></body></html>)page";

class Page final : public tesvar::platform::PageHost {
public:
    tesvar::platform::PageResponse serve(std::string_view) override { return {200, "text/html", kPage, {}}; }
    std::string init_script(const std::string&) override { return {}; }
    void on_page_message(const std::string&, bool, std::string, tesvar::platform::PageAnswer) override {}
    void on_external_navigation(const std::string&, const std::string&) override {}
    void on_window_destroyed(const std::string&) override {}
    void on_document_ended(const std::string&) override {}
};

struct Grab {
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;
};

Grab grab(Display* display, Window window) {
    XWindowAttributes attributes;
    Grab out;
    if (!XGetWindowAttributes(display, window, &attributes)) return out;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return out;
    out.width = attributes.width;
    out.height = attributes.height;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.pixels.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
}

// With TESVAR_STALE_PIXELS_DUMP set to a folder, both grabs go there as PAM images (RGB, alpha).
void dump(const Grab& image, const char* name) {
    const char* folder = std::getenv("TESVAR_STALE_PIXELS_DUMP");
    if (!folder) return;
    FILE* file = std::fopen(fmt::format("{}/{}.pam", folder, name).c_str(), "wb");
    if (!file) return;
    std::fprintf(file, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", image.width, image.height);
    for (unsigned long pixel : image.pixels) {
        const unsigned char rgba[] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel), static_cast<unsigned char>(pixel >> 24)};
        std::fwrite(rgba, 1, 4, file);
    }
    std::fclose(file);
}

int channel_difference(unsigned long a, unsigned long b) {
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8) worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return worst;
}

// The marker's pixel shows the colour of `n` changes, then the window has time to settle.
bool shows_changes(Display* display, Window window, int n) {
    static const unsigned long kMarks[] = {0xc81ec8, 0x1ec8c8, 0xc8c81e};
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
        if (XImage* image = XGetImage(display, window, 310, 20, 1, 1, AllPlanes, ZPixmap)) {
            const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
            XDestroyImage(image);
            if (pixel == kMarks[n % 3]) return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::atoi(argv[1]) : 40;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "stale_pixels: no X display\n");
        return 1;
    }
    tesvar::platform::gtk::GtkBackend backend;
    std::promise<bool> started;
    std::thread([&] {
        if (!backend.init(tesvar::desktop_settings())) {
            started.set_value(false);
            return;
        }
        backend.set_page_host(std::make_shared<Page>());
        backend.run([&] { started.set_value(true); });
    }).detach();
    if (!started.get_future().get()) {
        std::fprintf(stderr, "stale_pixels: the backend did not start\n");
        return 1;
    }
    const auto open = [&](const std::string& label, const std::string& url) -> Window {
        tesvar::platform::WindowConfig config;
        config.label = label;
        config.url = url;
        config.title = label;
        config.inner_size = {360, 600};
        config.resizable = false;
        config.decorations = false;
        config.shadow = false;
        config.transparent = true;
        config.visible = true;
        config.focus = false;
        return backend.call([&]() -> Window {
            if (!backend.create_window(config)) return 0;
            GtkWidget* widget = backend.window_impl(label)->widget();
            gtk_widget_realize(widget);
            return gdk_x11_window_get_xid(gtk_widget_get_window(widget));
        });
    };
    const auto settle_and_grab = [&](Window window, int n) -> Grab {
        if (!shows_changes(display, window, n)) return {};
        std::this_thread::sleep_for(500ms);  // whatever else is due is on screen by then
        return grab(display, window);
    };

    const Window changing = open("changing", "/");
    Grab changed;
    if (changing && shows_changes(display, changing, 0)) {
        for (int n = 1; n <= changes; ++n) {
            backend.window_impl("changing")->evaluate_script(fmt::format("window.apply({})", n));
            if (!shows_changes(display, changing, n)) break;
        }
        changed = settle_and_grab(changing, changes);
    }
    (void)backend.window_impl("changing")->hide();  // out of the way; closing the last window would end the loop
    const Window fresh = open("fresh", fmt::format("/?final={}", changes));
    const Grab loaded = fresh ? settle_and_grab(fresh, changes) : Grab{};
    if (changed.pixels.empty() || loaded.pixels.empty() || changed.pixels.size() != loaded.pixels.size()) {
        std::printf("failed: the windows did not show their pages (%zu and %zu pixels)\n", changed.pixels.size(),
                    loaded.pixels.size());
        return 1;
    }
    dump(changed, "changed");
    dump(loaded, "loaded");
    long stale = 0;
    int worst = 0;
    int left = changed.width, top = changed.height, right = -1, bottom = -1;
    for (size_t i = 0; i < changed.pixels.size(); ++i) {
        const int difference = channel_difference(changed.pixels[i], loaded.pixels[i]);
        worst = std::max(worst, difference);
        if (difference <= 2) continue;
        ++stale;
        const int x = static_cast<int>(i % changed.width), y = static_cast<int>(i / changed.width);
        left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    }
    std::printf("stale_pixels=%ld window_pixels=%zu worst=%d", stale, changed.pixels.size(), worst);
    if (stale) std::printf(" within=%d,%d-%d,%d", left, top, right, bottom);
    std::printf("\n");
    std::fflush(stdout);
    std::_Exit(0);  // WebKit's threads need no orderly end here
}
