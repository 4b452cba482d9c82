// How often a window's pixels change and how much of it, as the X server sees it: the updates
// reported by the DAMAGE extension on the mapped top-level window of the given title over the
// given time, and the pixels they cover. A window repainted whole each time covers its own area
// per update; a small change covers little.
// Usage: x_damage <window-title> <seconds>   (the title in UTF-8)
// Prints: updates=<n> pixels=<n> window_pixels=<n>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include "x_window.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x_damage <window-title> <seconds>\n");
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_damage: no X display\n");
        return 1;
    }
    int damage_event = 0, damage_error = 0, fixes_event = 0, fixes_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
        !XFixesQueryExtension(display, &fixes_event, &fixes_error)) {
        std::fprintf(stderr, "x_damage: the X server has no DAMAGE or XFIXES extension\n");
        return 1;
    }
    const Window window = find_named(display, DefaultRootWindow(display), argv[1]);
    if (!window) {
        std::fprintf(stderr, "x_damage: no mapped window named \"%s\"\n", argv[1]);
        return 1;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    // Reported once whenever the damage turns non-empty; taking it away here re-arms the report,
    // so each report is one update of the window (several requests drawn before it count once).
    const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
    const XserverRegion parts = XFixesCreateRegion(display, nullptr, 0);
    long updates = 0;
    long long pixels = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    XSync(display, False);
    while (Clock::now() < end) {
        if (!XPending(display)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            if (poll(&connection, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != damage_event + XDamageNotify) continue;
        XDamageSubtract(display, damage, None, parts);
        int count = 0;
        XRectangle* rectangles = XFixesFetchRegion(display, parts, &count);
        for (int i = 0; i < count; ++i) pixels += static_cast<long long>(rectangles[i].width) * rectangles[i].height;
        if (rectangles) XFree(rectangles);
        ++updates;
    }
    std::printf("updates=%ld pixels=%lld window_pixels=%d\n", updates, pixels, attributes.width * attributes.height);
    XFixesDestroyRegion(display, parts);
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return 0;
}
