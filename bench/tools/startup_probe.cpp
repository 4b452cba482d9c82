// Starts a program, measures the time from its start until its window named "Tesvar" shows
// painted page content (with --boot: the start-up panel's background, or the page), sampled from
// the X server, then its idle memory (proportional set size of it and its web processes). On the
// way it notes when the page's own interface first shows, the start-up gate's spinner included
// (its ring, across the window's middle), and reads the whole window at every look for the
// failure panel's title colour, so that a start that shows "Tesvar failed to start" says so.
// Prints: first_paint_ms=<n> first_ui_ms=<n> pss_kib=<n> failure_shown=<0|1>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x_window.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The page paints its known background; before that the window is black or white. The boot
// panel is #0f0f0f.
bool painted(Display* display, Window window, bool boot_panel_counts) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    XImage* image = XGetImage(display, window, attributes.width / 2, attributes.height / 4, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    if (boot_panel_counts && r == 0x0f && g == 0x0f && b == 0x0f) return true;
    return g > r && g > b && g < 80;  // the page's dark green
}

bool near(unsigned long pixel, int r, int g, int b) {
    return std::abs(int((pixel >> 16) & 0xff) - r) < 12 && std::abs(int((pixel >> 8) & 0xff) - g) < 12 &&
           std::abs(int(pixel & 0xff) - b) < 12;
}

// The start-up gate's spinner: a ring of brand-200 (#c9ddcf) with a brand-600 (#286348) arc, 48
// pixels wide in the window's middle.
bool shows_spinner(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < 60) return false;
    XImage* image = XGetImage(display, window, attributes.width / 2 - 26, attributes.height / 2, 52, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    bool seen = false;
    for (int x = 0; x < 52 && !seen; ++x) {
        const unsigned long pixel = XGetPixel(image, x, 0);
        seen = near(pixel, 0xc9, 0xdd, 0xcf) || near(pixel, 0x28, 0x63, 0x48);
    }
    XDestroyImage(image);
    return seen;
}

// Any pixel of the failure panel's title colour (#eb5b3c) in the window.
bool shows_failure(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return false;
    bool seen = false;
    for (int y = 0; y < attributes.height && !seen; ++y)
        for (int x = 0; x < attributes.width && !seen; ++x) {
            seen = near(XGetPixel(image, x, y), 0xeb, 0x5b, 0x3c);
        }
    XDestroyImage(image);
    return seen;
}

std::set<int> descendants(int pid) {
    std::set<int> all{pid};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            int parent;
            rest >> state >> parent;
            if (all.contains(parent) && all.insert(std::stoi(name)).second) grew = true;
        }
    }
    return all;
}

long pss_kib(int pid) {
    long total = 0;
    for (int process : descendants(pid)) {
        std::ifstream rollup("/proc/" + std::to_string(process) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);)
            if (line.starts_with("Pss:")) total += std::stol(line.substr(4));
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const bool boot_panel_counts = argc > 1 && std::strcmp(argv[1], "--boot") == 0;
    if (boot_panel_counts) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_probe [--boot] <program> [args...]\n");
        return 2;
    }
    // Windows come and go while we look; a vanished one is no reason to stop.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_probe: no X display\n");
        return 1;
    }
    const auto started = Clock::now();
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[1], &actions, nullptr, argv + 1, environ) != 0) return 1;
    double first_paint_ms = -1, first_ui_ms = -1;
    bool failure_shown = false;
    const auto since_start = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
    while (Clock::now() - started < std::chrono::seconds(30)) {
        const Window window = find_named(display, DefaultRootWindow(display), "Tesvar");
        if (window && painted(display, window, boot_panel_counts)) {
            first_paint_ms = since_start();
            if (first_ui_ms < 0) first_ui_ms = first_paint_ms;
            break;
        }
        if (window && first_ui_ms < 0 && shows_spinner(display, window)) first_ui_ms = since_start();
        if (window && !failure_shown) failure_shown = shows_failure(display, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Idle memory is read once the start has settled; a smoke run (TESVAR_BENCH_SMOKE=1) reads it at once.
    const char* smoke = std::getenv("TESVAR_BENCH_SMOKE");
    if (!smoke || std::strcmp(smoke, "1") != 0) std::this_thread::sleep_for(std::chrono::seconds(3));
    const long memory = pss_kib(pid);
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    std::printf("first_paint_ms=%.1f first_ui_ms=%.1f pss_kib=%ld failure_shown=%d\n", first_paint_ms, first_ui_ms, memory,
                failure_shown ? 1 : 0);
    return first_paint_ms < 0 ? 1 : 0;
}
