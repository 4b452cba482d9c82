// Global shortcuts and click-through of the real program on a real X server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "running_program.hpp"

// Last: Xlib's macros (None, Bool, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace tesvar::integration {
namespace {

using Json = nlohmann::json;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }

// The test's own X client: finds the overlay and looks at it as the X server sees it.
class Desktop {
public:
    Desktop() : display_(XOpenDisplay(nullptr)) {
        // Windows of other clients come and go while they are looked at: such errors are answers.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Desktop() {
        if (display_) XCloseDisplay(display_);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // The overlay of the program `pid`: its top-level window titled "Tesvar" (the lower-case
    // one is GTK's leader window).
    std::optional<Window> overlay(pid_t pid) {
        Window parent = 0, root_return = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, root(), &root_return, &parent, &children, &count)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (owner(children[i]) != pid) continue;
            char* name = nullptr;
            if (XFetchName(display_, children[i], &name) && name) {
                if (std::string(name) == "Tesvar") found = children[i];
                XFree(name);
            }
        }
        if (children) XFree(children);
        return found;
    }

    bool viewable(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
    }

    Point position(Window window) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child);
        return {x, y};
    }

    // Whether the window takes no pointer input at all.
    bool input_shape_empty(Window window) {
        int count = 0, ordering = 0;
        XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
        if (rectangles) XFree(rectangles);
        return count == 0;
    }

private:
    long owner(Window window) {
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(display_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &remaining,
                               &data) == Success &&
            data && items == 1 && format == 32)
            pid = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return pid;
    }

    Display* display_;
};

Json window_bounds(const TestHome& home) {
    const auto parsed = Json::parse(read_text(home.data_dir() / "window-state.json"), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("windowBounds")) return Json();
    return parsed["windowBounds"];
}

std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    return lines;
}

class ShortcutsOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY is not set)";
        if (!desktop.display()) GTEST_SKIP() << "cannot open the X display " << display;
        ASSERT_TRUE(tool_installed("xdotool")) << "xdotool is not installed (Debian package xdotool)";
    }

    // Starts the program and waits until the overlay is on screen.
    Window start(RunningProgram& program) {
        EXPECT_TRUE(program.started());
        Window found = 0;
        const bool shown = wait_until([&] {
            auto overlay = desktop.overlay(program.pid());
            if (overlay && desktop.viewable(*overlay)) found = *overlay;
            return found != 0;
        });
        EXPECT_TRUE(shown) << "the overlay never appeared; standard error:\n"
                           << program.standard_error() << "standard output:\n" << program.standard_output();
        // The page reveals the overlay once its sign-in state has loaded; a shortcut pressed before
        // that would see its hide undone. Every reveal writes one protection line.
        EXPECT_TRUE(wait_until([&] { return lines_with(program.standard_output(), "ontent protection").size() >= 2; }))
            << program.standard_output();
        return found;
    }

    TestHome home;
    Desktop desktop;
};

TEST_F(ShortcutsOnX11, ShowHidesAndNudgeMovesAndTheNextStartRestores) {
    Point moved;
    {
        RunningProgram program(home, "first");
        const Window overlay = start(program);
        ASSERT_NE(overlay, 0u);
        const Point start_point = desktop.position(overlay);

        ASSERT_TRUE(run_command("xdotool key ctrl+b"));
        EXPECT_TRUE(wait_until([&] { return !desktop.viewable(overlay); })) << "ctrl+b did not hide the overlay";
        ASSERT_TRUE(run_command("xdotool key ctrl+b"));
        EXPECT_TRUE(wait_until([&] { return desktop.viewable(overlay); })) << "ctrl+b did not show the overlay again";

        ASSERT_TRUE(run_command("xdotool key ctrl+Right"));
        moved = {start_point.x + 10, start_point.y};
        EXPECT_TRUE(wait_until([&] { return desktop.position(overlay) == moved; }))
            << "at " << desktop.position(overlay) << ", expected " << moved;
        EXPECT_TRUE(wait_until([&] {
            const auto bounds = window_bounds(home);
            return bounds.is_object() && bounds.value("x", -1.0) == moved.x && bounds.value("y", -1.0) == moved.y;
        })) << window_bounds(home).dump();
        EXPECT_TRUE(lines_with(program.standard_error(), "[shortcut]").empty()) << program.standard_error();
    }
    RunningProgram again(home, "second");
    const Window overlay = start(again);
    ASSERT_NE(overlay, 0u);
    EXPECT_EQ(desktop.position(overlay), moved);
}

TEST_F(ShortcutsOnX11, HoldingAShortcutActsOnce) {
    RunningProgram program(home, "held");
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    XSelectInput(desktop.display(), overlay, StructureNotifyMask);
    XSync(desktop.display(), False);
    // Long enough for the server's key repeat to start.
    ASSERT_TRUE(run_command("xdotool keydown ctrl+b sleep 1.5 keyup ctrl+b"));
    EXPECT_TRUE(wait_until([&] { return !desktop.viewable(overlay); }));
    int unmapped = 0, mapped = 0;
    XSync(desktop.display(), False);
    for (XEvent event; XCheckWindowEvent(desktop.display(), overlay, StructureNotifyMask, &event);) {
        unmapped += event.type == UnmapNotify;
        mapped += event.type == MapNotify;
    }
    EXPECT_EQ(unmapped, 1);
    EXPECT_EQ(mapped, 0);
}

TEST_F(ShortcutsOnX11, ACombinationAnotherClientHoldsCostsOnlyThatShortcut) {
    const KeyCode e = XKeysymToKeycode(desktop.display(), XK_e);
    XGrabKey(desktop.display(), e, ControlMask, desktop.root(), False, GrabModeAsync, GrabModeAsync);
    XSync(desktop.display(), False);

    RunningProgram program(home, "grabbed");
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    // The overlay shows before the shortcuts are registered; once the last one works, all are.
    const Point below = {desktop.position(overlay).x, desktop.position(overlay).y + 10};
    ASSERT_TRUE(run_command("xdotool key ctrl+Down"));
    EXPECT_TRUE(wait_until([&] { return desktop.position(overlay) == below; })) << "ctrl+Down does not work";
    ASSERT_TRUE(run_command("xdotool key ctrl+b"));
    EXPECT_TRUE(wait_until([&] { return !desktop.viewable(overlay); })) << "ctrl+b does not work";

    const auto failures = lines_with(program.standard_error(), "[shortcut]");
    ASSERT_EQ(failures.size(), 1u) << program.standard_error();
    EXPECT_TRUE(failures[0].starts_with("[shortcut] Failed to register CmdOrCtrl+E: ")) << failures[0];
    EXPECT_TRUE(failures[0].ends_with(
        " — likely already claimed globally by another running app. Other shortcuts still registered normally."));
    XUngrabKey(desktop.display(), e, ControlMask, desktop.root());
    XSync(desktop.display(), False);
}

TEST_F(ShortcutsOnX11, ACombinationTheProgramHoldsCannotBeRegisteredTwice) {
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "shortcuts.json") << R"({"show": "CmdOrCtrl+H"})";
    RunningProgram program(home, "bound-twice");
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    const Point below = {desktop.position(overlay).x, desktop.position(overlay).y + 10};
    ASSERT_TRUE(run_command("xdotool key ctrl+Down"));  // the last one registered
    ASSERT_TRUE(wait_until([&] { return desktop.position(overlay) == below; }));

    const auto failures = lines_with(program.standard_error(), "[shortcut]");
    ASSERT_EQ(failures.size(), 1u) << program.standard_error();
    EXPECT_TRUE(failures[0].starts_with("[shortcut] Failed to register CmdOrCtrl+H: CmdOrCtrl+H is already registered"))
        << failures[0];
    // The combination belongs to the action chosen in the file.
    ASSERT_TRUE(run_command("xdotool key ctrl+h"));
    EXPECT_TRUE(wait_until([&] { return !desktop.viewable(overlay); }));
}

TEST_F(ShortcutsOnX11, ClickThroughLetsClicksReachTheWindowBelowAndSaysSo) {
    // A session bus in the program's runtime folder, watched for notification requests. Nobody
    // serves them, so the request is seen on the bus and its refusal is the program's warning.
    ASSERT_TRUE(tool_installed("dbus-daemon") && tool_installed("dbus-monitor"))
        << "dbus-daemon and dbus-monitor are not installed (Debian packages dbus-daemon, dbus-bin)";
    const std::string bus = "unix:path=" + (home.root / "run" / "bus").string();
    ChildProcess bus_daemon({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, {}, home.root / "bus.out",
                            home.root / "bus.err", home.root);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(home.root / "run" / "bus"); }))
        << read_text(home.root / "bus.err");
    ChildProcess monitor({"dbus-monitor", "--address", bus, "interface='org.freedesktop.Notifications'"}, {},
                         home.root / "monitor.out", home.root / "monitor.err", home.root);
    ASSERT_TRUE(wait_until([&] { return read_text(home.root / "monitor.out").find("NameAcquired") != std::string::npos; }))
        << read_text(home.root / "monitor.err");

    // A window under the whole screen that reports every click it gets.
    Display* x = desktop.display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask;
    const Window below = XCreateWindow(x, desktop.root(), 0, 0, DisplayWidth(x, 0), DisplayHeight(x, 0), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(x, below);
    XSync(x, False);

    RunningProgram program(home, "click-through");
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    const Point at = desktop.position(overlay);
    const std::string click = "xdotool mousemove " + std::to_string(at.x + 180) + " " + std::to_string(at.y + 300) + " click 1";
    auto below_was_clicked = [&] {
        XSync(x, False);
        XEvent event;
        bool clicked = false;
        while (XCheckTypedWindowEvent(x, below, ButtonPress, &event)) clicked = true;
        return clicked;
    };

    ASSERT_TRUE(run_command(click));
    EXPECT_FALSE(wait_until(below_was_clicked, std::chrono::milliseconds(500))) << "the overlay let a click through";

    ASSERT_TRUE(run_command("xdotool key ctrl+e"));
    ASSERT_TRUE(wait_until([&] { return desktop.input_shape_empty(overlay); }));
    ASSERT_TRUE(run_command(click));
    EXPECT_TRUE(wait_until(below_was_clicked, std::chrono::seconds(5))) << "the click did not reach the window below";
    EXPECT_TRUE(wait_until([&] {
        const auto requests = read_text(home.root / "monitor.out");
        return requests.find("member=Notify") != std::string::npos &&
               requests.find("string \"Click-through ON — clicks pass through to apps behind Tesvar.") != std::string::npos;
    })) << read_text(home.root / "monitor.out");
    EXPECT_TRUE(wait_until([&] {
        return program.standard_output().find("[WARN] [window] Failed to show click-through notification: ") !=
               std::string::npos;
    })) << program.standard_output();

    ASSERT_TRUE(run_command("xdotool key ctrl+e"));
    ASSERT_TRUE(wait_until([&] { return !desktop.input_shape_empty(overlay); }));
    ASSERT_TRUE(run_command(click));
    EXPECT_FALSE(wait_until(below_was_clicked, std::chrono::milliseconds(500))) << "click-through did not switch off";
    XDestroyWindow(x, below);
    XSync(x, False);
}

}  // namespace
}  // namespace tesvar::integration
