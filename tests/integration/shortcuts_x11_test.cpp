// Global shortcuts and click-through of the real program on a real X server.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program.hpp"

// Last: Xlib's macros (None, Bool, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tesvar::integration {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }

Json window_bounds(const World& world) {
    const auto parsed = Json::parse(read_file(world.app_data() / "window-state.json"), nullptr, false);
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

// Every reveal writes a line with TESVAR_DEBUG set: how the tests see the page's own reveal.
const std::map<std::string, std::optional<std::string>> kRevealsLogged = {{"TESVAR_DEBUG", "1"}};

class ShortcutsOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display (DISPLAY is not set)";
        if (!desktop.ok()) GTEST_SKIP() << "cannot open the X display " << display;
        ASSERT_TRUE(tool_installed("xdotool")) << "xdotool is not installed (Debian package xdotool)";
    }

    // Starts the program and waits until the overlay is on screen.
    Window start(Program& program) {
        EXPECT_TRUE(program.started());
        // Its top-level window titled "Tesvar" (the lower-case one is GTK's leader window).
        const Window found = desktop.wait_for_window(program.pid(), "Tesvar", 30s).value_or(0);
        EXPECT_NE(found, 0u) << "the overlay never appeared; standard error:\n"
                             << program.err() << "standard output:\n" << program.out();
        // The page reveals the overlay once its sign-in state has loaded; a shortcut pressed before
        // that would see its hide undone.
        EXPECT_TRUE(wait_until([&] { return lines_with(program.out(), "TESVAR_DEBUG set").size() >= 2; }))
            << program.out();
        return found;
    }

    Point position(Window window) {
        const auto geometry = desktop.geometry(window);
        return {geometry.x, geometry.y};
    }

    World world;
    XView desktop;
};

TEST_F(ShortcutsOnX11, ShowHidesAndNudgeMovesAndTheNextStartRestores) {
    Point moved;
    {
        Program program(world, {}, kRevealsLogged);
        const Window overlay = start(program);
        ASSERT_NE(overlay, 0u);
        const Point start_point = position(overlay);

        ASSERT_TRUE(run_command("xdotool key ctrl+b"));
        EXPECT_TRUE(wait_until([&] { return !desktop.viewable(overlay); })) << "ctrl+b did not hide the overlay";
        ASSERT_TRUE(run_command("xdotool key ctrl+b"));
        EXPECT_TRUE(wait_until([&] { return desktop.viewable(overlay); })) << "ctrl+b did not show the overlay again";

        ASSERT_TRUE(run_command("xdotool key ctrl+Right"));
        moved = {start_point.x + 10, start_point.y};
        EXPECT_TRUE(wait_until([&] { return position(overlay) == moved; }))
            << "at " << position(overlay) << ", expected " << moved;
        EXPECT_TRUE(wait_until([&] {
            const auto bounds = window_bounds(world);
            return bounds.is_object() && bounds.value("x", -1.0) == moved.x && bounds.value("y", -1.0) == moved.y;
        })) << window_bounds(world).dump();
        EXPECT_TRUE(lines_with(program.err(), "[shortcut]").empty()) << program.err();
    }
    Program again(world, {}, kRevealsLogged);
    const Window overlay = start(again);
    ASSERT_NE(overlay, 0u);
    EXPECT_EQ(position(overlay), moved);
}

// A hidden window gets no configure event: what was done to it while hidden is where it shows.
TEST_F(ShortcutsOnX11, MovesMadeWhileHiddenAreWhereTheOverlayShowsAndAreRemembered) {
    Program program(world, {}, kRevealsLogged);
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    const auto stored = [&] {
        const auto bounds = window_bounds(world);
        return bounds.is_object() ? Point{static_cast<int>(bounds.value("x", -1.0)), static_cast<int>(bounds.value("y", -1.0))}
                                  : Point{-1, -1};
    };
    const auto hide = [&] {
        ASSERT_TRUE(run_command("xdotool key ctrl+b"));
        ASSERT_TRUE(wait_until([&] { return !desktop.viewable(overlay); })) << "ctrl+b did not hide the overlay";
    };
    const Point at = position(overlay);

    hide();
    ASSERT_TRUE(run_command("xdotool key ctrl+Right key ctrl+Right"));
    const Point nudged = {at.x + 20, at.y};
    EXPECT_TRUE(wait_until([&] { return stored() == nudged; })) << "stored " << stored() << ", expected " << nudged;
    ASSERT_TRUE(run_command("xdotool key ctrl+b"));
    ASSERT_TRUE(wait_until([&] { return desktop.viewable(overlay); }));
    EXPECT_TRUE(wait_until([&] { return position(overlay) == nudged; })) << "shown at " << position(overlay);

    // Centre, then reveal: the key that brings a hidden overlay back.
    ASSERT_TRUE(run_command("xdotool key ctrl+Left key ctrl+Left key ctrl+Up"));
    ASSERT_TRUE(wait_until([&] { return position(overlay) == Point{at.x, at.y - 10}; }));
    hide();
    const auto size = desktop.geometry(overlay);
    const Point centred = {(1920 - static_cast<int>(size.width)) / 2, (1080 - static_cast<int>(size.height)) / 2};
    ASSERT_TRUE(run_command("xdotool key ctrl+shift+space"));
    ASSERT_TRUE(wait_until([&] { return desktop.viewable(overlay); })) << "ctrl+shift+space did not show the overlay";
    EXPECT_TRUE(wait_until([&] { return position(overlay) == centred; })) << "shown at " << position(overlay);
    EXPECT_TRUE(wait_until([&] { return stored() == centred; })) << "stored " << stored();
}

// Logout, shutdown and a terminal end the program as Quit does: the last move is kept though
// it had not rested long enough to be written yet.
TEST_F(ShortcutsOnX11, AnEndSignalSavesTheLastMoveAndEndsWithZero) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        World here;
        Program program(here, {}, kRevealsLogged);
        EXPECT_TRUE(program.started());
        const Window overlay = desktop.wait_for_window(program.pid(), "Tesvar", 30s).value_or(0);
        ASSERT_NE(overlay, 0u) << program.err();
        ASSERT_TRUE(wait_until([&] { return lines_with(program.out(), "TESVAR_DEBUG set").size() >= 2; }));
        const Point below = {position(overlay).x, position(overlay).y + 10};
        ASSERT_TRUE(run_command("xdotool key ctrl+Down"));
        ASSERT_TRUE(wait_until([&] { return position(overlay) == below; }));
        ::kill(program.pid(), signal);
        EXPECT_EQ(program.wait(20s), 0) << program.err();
        const auto bounds = window_bounds(here);
        ASSERT_TRUE(bounds.is_object()) << read_file(here.app_data() / "window-state.json");
        EXPECT_EQ(bounds.value("y", -1.0), below.y);
    }
}

TEST_F(ShortcutsOnX11, HoldingAShortcutActsOnce) {
    Program program(world, {}, kRevealsLogged);
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    XSelectInput(desktop.display(), overlay, StructureNotifyMask);
    XSync(desktop.display(), False);
    // Long enough for the server's key repeat to start.
    ASSERT_TRUE(run_command("xdotool keydown ctrl+b sleep 1.5 keyup ctrl+b"));
    EXPECT_TRUE(wait_until([&] { return !desktop.viewable(overlay); }));
    // The program reads its keys in order: once a later press has shown the overlay again, every
    // repeat of the held one has been handled too.
    ASSERT_TRUE(run_command("xdotool key ctrl+b"));
    ASSERT_TRUE(wait_until([&] { return desktop.viewable(overlay); })) << "the second press did not show the overlay";
    int unmapped = 0, mapped = 0;
    XSync(desktop.display(), False);
    for (XEvent event; XCheckWindowEvent(desktop.display(), overlay, StructureNotifyMask, &event);) {
        unmapped += event.type == UnmapNotify;
        mapped += event.type == MapNotify;
    }
    EXPECT_EQ(unmapped, 1);
    EXPECT_EQ(mapped, 1);
}

TEST_F(ShortcutsOnX11, ACombinationAnotherClientHoldsCostsOnlyThatShortcut) {
    const KeyCode e = XKeysymToKeycode(desktop.display(), XK_e);
    XGrabKey(desktop.display(), e, ControlMask, desktop.root(), False, GrabModeAsync, GrabModeAsync);
    XSync(desktop.display(), False);

    Program program(world, {}, kRevealsLogged);
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    // The overlay shows before the shortcuts are registered; once the last one works, all are.
    const Point below = {position(overlay).x, position(overlay).y + 10};
    ASSERT_TRUE(run_command("xdotool key ctrl+Down"));
    EXPECT_TRUE(wait_until([&] { return position(overlay) == below; })) << "ctrl+Down does not work";
    ASSERT_TRUE(run_command("xdotool key ctrl+b"));
    EXPECT_TRUE(wait_until([&] { return !desktop.viewable(overlay); })) << "ctrl+b does not work";

    const auto failures = lines_with(program.err(), "[shortcut]");
    ASSERT_EQ(failures.size(), 1u) << program.err();
    EXPECT_TRUE(failures[0].starts_with("[shortcut] Failed to register CmdOrCtrl+E: ")) << failures[0];
    EXPECT_TRUE(failures[0].ends_with(
        " — likely already claimed globally by another running app. Other shortcuts still registered normally."));
    XUngrabKey(desktop.display(), e, ControlMask, desktop.root());
    XSync(desktop.display(), False);
}

TEST_F(ShortcutsOnX11, ACombinationTheProgramHoldsCannotBeRegisteredTwice) {
    std::filesystem::create_directories(world.app_data());
    std::ofstream(world.app_data() / "shortcuts.json") << R"({"show": "CmdOrCtrl+H"})";
    Program program(world, {}, kRevealsLogged);
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    const Point below = {position(overlay).x, position(overlay).y + 10};
    ASSERT_TRUE(run_command("xdotool key ctrl+Down"));  // the last one registered
    ASSERT_TRUE(wait_until([&] { return position(overlay) == below; }));

    const auto failures = lines_with(program.err(), "[shortcut]");
    ASSERT_EQ(failures.size(), 1u) << program.err();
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
    const std::string bus = "unix:path=" + (world.runtime / "bus").string();
    ChildProcess bus_daemon({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, {}, world.root / "bus.out",
                            world.root / "bus.err", world.root);
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(world.runtime / "bus"); }))
        << read_file(world.root / "bus.err");
    ChildProcess monitor({"dbus-monitor", "--address", bus, "interface='org.freedesktop.Notifications'"}, {},
                         world.root / "monitor.out", world.root / "monitor.err", world.root);
    ASSERT_TRUE(wait_until([&] { return read_file(world.root / "monitor.out").find("NameAcquired") != std::string::npos; }))
        << read_file(world.root / "monitor.err");

    // A window under the whole screen that reports every click it gets.
    Display* x = desktop.display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask;
    const Window below = XCreateWindow(x, desktop.root(), 0, 0, DisplayWidth(x, 0), DisplayHeight(x, 0), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(x, below);
    XSync(x, False);

    Program program(world, {}, kRevealsLogged);
    const Window overlay = start(program);
    ASSERT_NE(overlay, 0u);
    const Point at = position(overlay);
    const std::string click = "xdotool mousemove " + std::to_string(at.x + 180) + " " + std::to_string(at.y + 300) + " click 1";
    // Clicks the overlay, then a point beside it that only the window below covers, and answers
    // where the first click that reached the window below landed, once the one beside it has. The
    // server delivers clicks in order, so the overlay kept its click when the first is the second.
    const Point beside = {5, 5};
    const auto size = desktop.geometry(overlay);
    const int width = static_cast<int>(size.width), height = static_cast<int>(size.height);
    ASSERT_FALSE(beside.x >= at.x && beside.x < at.x + width && beside.y >= at.y && beside.y < at.y + height);
    auto first_click_below = [&]() -> std::optional<Point> {
        if (!run_command(click) || !run_command("xdotool mousemove 5 5 click 1")) return std::nullopt;
        std::vector<Point> clicks;
        (void)wait_until([&] {
            XSync(x, False);
            for (XEvent event; XCheckTypedWindowEvent(x, below, ButtonPress, &event);)
                clicks.push_back({event.xbutton.x_root, event.xbutton.y_root});
            return !clicks.empty() && clicks.back() == beside;
        });
        if (clicks.empty()) return std::nullopt;
        return clicks.front();
    };

    EXPECT_EQ(first_click_below(), beside) << "the overlay let a click through";

    ASSERT_TRUE(run_command("xdotool key ctrl+e"));
    ASSERT_TRUE(wait_until([&] { return desktop.input_shape_empty(overlay); }));
    EXPECT_EQ(first_click_below(), (Point{at.x + 180, at.y + 300})) << "the click did not reach the window below";
    EXPECT_TRUE(wait_until([&] {
        const auto requests = read_file(world.root / "monitor.out");
        return requests.find("member=Notify") != std::string::npos &&
               requests.find("string \"Click-through ON — clicks pass through to apps behind Tesvar.") != std::string::npos;
    })) << read_file(world.root / "monitor.out");
    EXPECT_TRUE(wait_until([&] {
        return program.out().find("[WARN] [window] Failed to show click-through notification: ") !=
               std::string::npos;
    })) << program.out();

    ASSERT_TRUE(run_command("xdotool key ctrl+e"));
    ASSERT_TRUE(wait_until([&] { return !desktop.input_shape_empty(overlay); }));
    EXPECT_EQ(first_click_below(), beside) << "click-through did not switch off";
    XDestroyWindow(x, below);
    XSync(x, False);
}

}  // namespace
}  // namespace tesvar::integration
