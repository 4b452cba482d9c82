/*
 * Tests the start-up setup against a fake backend: it clears leftover captures, creates the
 * screenshots folder, places and shows the overlay from window-state.json, saves the overlay's
 * bounds once it rests, and registers the fixed and configurable shortcuts. Each test builds its
 * own TestApp, so no file, clock or shortcut state carries from one test to the next. Windows are
 * created before setup runs, so the calls setup makes on them are recorded. Tests that time the
 * saver use a ManualClock and only move it forward by hand.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "fakes/test_app.hpp"
#include "setup.hpp"
#include "screenshot.hpp"
#include "window_control.hpp"

namespace tesvar {
namespace {

using namespace platform;
using fakes::TestApp;

// Splits on '\n' and keeps each line that holds the needle. Empty text gives no lines, and a
// trailing newline adds no empty last line: for "a\n", start becomes 2, which is not below the
// size of 2.
std::vector<std::string> lines_containing(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        // A missing newline gives npos, clamped to the size so the last line is still taken; start
        // then passes the end and the loop stops.
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos) found.push_back(line);
        start = end + 1;
    }
    return found;
}

TEST(Setup, RemovesOnlyLowerCasePngLeftovers) {
    TestApp t;
    const auto folder = t.data_dir / "screenshots";
    std::filesystem::create_directories(folder);
    // Only "a.png" is expected to go, so the match on the extension is case-sensitive, and "c.txt"
    // shows other files are kept.
    for (const char* name : {"a.png", "b.PNG", "c.txt"}) t.write_data_file(std::string("screenshots/") + name, "x");
    ASSERT_TRUE(setup(t.app, t.state));
    EXPECT_FALSE(std::filesystem::exists(folder / "a.png"));
    EXPECT_TRUE(std::filesystem::exists(folder / "b.PNG"));
    EXPECT_TRUE(std::filesystem::exists(folder / "c.txt"));
}

// A listing can hold an entry the system could not read: it costs that entry, not the rest.
TEST(Setup, AnUnreadableEntryDoesNotEndTheLeftoverWalk) {
    TestApp t;
    const auto folder = t.data_dir / "screenshots";
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.png", "b.png"}) t.write_data_file(std::string("screenshots/") + name, "x");
    // Each entry is a path or a failure; the failure in the middle must not keep b.png from being
    // removed.
    remove_orphaned_captures({folder / "a.png", fail("Input/output error"), folder / "b.png"});
    EXPECT_FALSE(std::filesystem::exists(folder / "a.png"));
    EXPECT_FALSE(std::filesystem::exists(folder / "b.png"));
}

TEST(Setup, ScreenshotsFolderIsCreatedForTheUserAlone) {
    TestApp t;
    const auto folder = screenshots_dir(t.app);
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, t.data_dir / "screenshots");
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits and drops the file-type bits, so only the
    // owner may read, write or enter the folder.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(screenshots_dir(t.app));  // an existing folder is fine

    // A plain file is written under another name, then renamed onto the emptied path, so that a
    // file now sits where the folder was.
    t.write_data_file("screenshots-file", "");
    std::filesystem::remove_all(*folder);
    std::filesystem::rename(t.data_dir / "screenshots-file", *folder);
    EXPECT_FALSE(screenshots_dir(t.app));
}

// Each case lists the calls on main before "show". The default size is 360x600, as "only a width"
// keeps the 600 height. A position is applied only when both x and y are numbers, and otherwise
// the overlay is centred.
TEST(Setup, RestoresRememberedBounds) {
    struct Case {
        const char* name;
        std::string file;  // window-state.json, "" for none
        std::vector<Monitor> monitors;
        double scale;
        std::vector<std::string> calls;  // of main before it is shown
        std::string warning;             // "" for none
    };
    // One 1920x1080 monitor at the origin at factor 1.0, so x runs from 0 up to 1919.
    const Monitor full_hd{"a", {0, 0}, {1920, 1080}, 1.0, true};
    const std::string off = "[window] Restored position ";
    const Case cases[] = {
        {"nothing remembered: the configured size and place", "", {full_hd}, 1.0, {}, ""},
        {"not JSON at all", "{not json", {full_hd}, 1.0, {}, ""},
        {"a point on the monitor", R"({"windowBounds": {"x": 100, "y": 50, "width": 400, "height": 500}})", {full_hd},
         1.0, {"set_size 400x500", "set_position 100,50"}, ""},
        {"only a width", R"({"windowBounds": {"width": 500}})", {full_hd}, 1.0, {"set_size 500x600", "center"}, ""},
        {"x without y", R"({"windowBounds": {"x": 100, "width": 360, "height": 600}})", {full_hd}, 1.0,
         {"set_size 360x600", "center"}, ""},
        {"y that is no number", R"({"windowBounds": {"x": 100, "y": "7"}})", {full_hd}, 1.0,
         {"set_size 360x600", "center"}, ""},
        {"a minimised window's place", R"({"windowBounds": {"x": -32000, "y": -32000, "width": 360, "height": 600}})",
         {full_hd}, 1.0, {"set_size 360x600", "center"},
         "[window] Restored position (-32000, -32000) is off every connected monitor — centering instead."},
        {"the left edge is inside", R"({"windowBounds": {"x": 0, "y": 10}})", {full_hd}, 1.0,
         {"set_size 360x600", "set_position 0,10"}, ""},
        {"the right edge is outside", R"({"windowBounds": {"x": 1920, "y": 10}})", {full_hd}, 1.0,
         {"set_size 360x600", "center"}, off + "(1920, 10)"},
        {"no monitors at all", R"({"windowBounds": {"x": 12.5, "y": 10}})", {}, 1.0, {"set_size 360x600", "center"},
         off + "(12.5, 10)"},
        // The overlay's factor converts every monitor: at 1.0 the second one spans 1920 to 4800.
        {"mixed factors use the overlay's", R"({"windowBounds": {"x": 3500, "y": 10}})",
         {full_hd, Monitor{"b", {1920, 0}, {2880, 1620}, 1.5, false}}, 1.0, {"set_size 360x600", "set_position 3500,10"}, ""},
        {"at the overlay's factor 2 the first monitor ends at 960", R"({"windowBounds": {"x": 1000, "y": 10}})",
         {full_hd}, 2.0, {"set_size 360x600", "center"}, off + "(1000, 10)"},
    };
    // A fresh TestApp for each case keeps one case's file and monitors out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        if (!c.file.empty()) t.write_data_file("window-state.json", c.file);
        t.backend.monitor_list = c.monitors;
        auto main = t.create_main();
        main->scale = c.scale;
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(setup(t.app, t.state));
        const auto log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(main->calls.empty());
        // Calls after "show" are not compared, and any case whose calls lack "show" compares the
        // whole list.
        const auto shown = std::find(main->calls.begin(), main->calls.end(), "show");
        EXPECT_EQ(std::vector<std::string>(main->calls.begin(), shown), c.calls);
        EXPECT_TRUE(main->visible);
        const auto warnings = lines_containing(log, "[window] Restored position");
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << log;
        } else {
            ASSERT_EQ(warnings.size(), 1u) << log;
            // The warning must carry the window logger's WARN prefix; off is only a prefix, so the
            // position is matched and the rest of the line is not.
            EXPECT_NE(warnings[0].find("[tesvar_lib::window][WARN] " + c.warning), std::string::npos) << warnings[0];
        }
    }
}

// When the monitor list cannot be read, nothing is checked: x 5000 is off the 1920 monitor but is
// still set.
TEST(Setup, WithoutAMonitorListThePositionIsTrusted) {
    TestApp t;
    t.write_data_file("window-state.json", R"({"windowBounds": {"x": 5000, "y": 10}})");
    t.backend.monitors_error = "no XRandR";
    auto main = t.create_main();
    ASSERT_TRUE(setup(t.app, t.state));
    // calls[0] is the set_size, so calls[1] is the first place set.
    EXPECT_EQ(main->calls[1], "set_position 5000,10");
}

// Lets the overlay rest (other timers of setup may run too) until the file holds `bounds`.
bool rests_with_bounds(TestApp& t, const Json& bounds) {
    // Each poll moves the clock a full rest delay and rereads the file; other timers set up by
    // setup may take a step, so polling repeats until the bounds match or wait_until gives up.
    return testing::wait_until([&] {
        t.clock->advance(kBoundsRestDelay);
        return t.read_json("window-state.json")["windowBounds"] == bounds;
    });
}

// Two events in turn: the size comes from the resize, and the place from the window's position
// until the first move.
TEST(Setup, BoundsSaverRemembersMovesAndResizes) {
    TestApp t{std::make_shared<fakes::ManualClock>()};
    auto main = t.create_main();
    main->position = {700, 240};
    ASSERT_TRUE(setup(t.app, t.state));

    // A first resize before any move keeps the place the overlay has now, not the corner.
    main->emit({WindowEventKind::resized, {}, {400, 500}});
    EXPECT_TRUE(rests_with_bounds(t, Json({{"x", 700.0}, {"y", 240.0}, {"width", 400.0}, {"height", 500.0}})))
        << t.read_data_file("window-state.json");

    main->emit({WindowEventKind::moved, {-300, 20}, {}});
    // A focus event changes nothing stored: the bounds saved after it are the move's place and the
    // earlier size.
    main->emit({WindowEventKind::focused, {}, {}});
    EXPECT_TRUE(rests_with_bounds(t, Json({{"x", -300.0}, {"y", 20.0}, {"width", 400.0}, {"height", 500.0}})))
        << t.read_data_file("window-state.json");
}

TEST(Setup, BoundsSaverStoresLogicalPixelsAndDropsForeignMembers) {
    TestApp t{std::make_shared<fakes::ManualClock>()};
    t.write_data_file("window-state.json", R"({"opacity": 0.5, "windowBounds": {"x": 1, "y": 2, "note": "hand-made"}})");
    auto main = t.create_main();
    // At factor 2.0 the physical move to 1000,300 is stored as 500,150, and the default 360x600
    // size is halved the same way.
    main->scale = 2.0;
    ASSERT_TRUE(setup(t.app, t.state));
    main->emit({WindowEventKind::moved, {1000, 300}, {}});
    // Whole-object equality shows that "note" is dropped from windowBounds, while the top-level
    // "opacity" is kept.
    EXPECT_TRUE(rests_with_bounds(t, Json({{"x", 500.0}, {"y", 150.0}, {"width", 360.0}, {"height", 600.0}})))
        << t.read_data_file("window-state.json");
    EXPECT_EQ(t.read_json("window-state.json")["opacity"], 0.5);
}

TEST(Setup, BoundsSaverWritesOnceTheOverlayHasRested) {
    TestApp t{std::make_shared<fakes::ManualClock>()};
    auto main = t.create_main();
    // Only the saver is attached, with no setup, so its timer should be the only one waiting on
    // the clock.
    attach_bounds_saver(t.app, *main);
    const auto written = [&] { return std::filesystem::exists(t.data_dir / "window-state.json"); };

    using std::chrono::milliseconds;
    main->emit({WindowEventKind::moved, {10, 20}, {}});
    // Waiting for the saver to sleep before advancing makes each advance reach its timer; the
    // event handler itself writes nothing.
    ASSERT_TRUE(t.clock->wait_for_sleepers(1));
    EXPECT_FALSE(written());  // not on the thread that had the event
    // Each event starts the rest anew: the wait for an earlier one writes nothing.
    t.clock->advance(milliseconds(300));
    main->emit({WindowEventKind::moved, {30, 40}, {}});
    t.clock->advance(milliseconds(300));
    ASSERT_TRUE(t.clock->wait_for_sleepers(1));
    EXPECT_FALSE(written());
    main->emit({WindowEventKind::resized, {}, {500, 700}});
    // After the resize, the 200 ms and the kBoundsRestDelay - 201 ms steps add to one millisecond
    // short of the delay, so the file is still absent.
    t.clock->advance(milliseconds(200));
    ASSERT_TRUE(t.clock->wait_for_sleepers(1));
    t.clock->advance(kBoundsRestDelay - milliseconds(201));
    EXPECT_FALSE(written());

    t.clock->advance(milliseconds(1));
    // The rested bounds join the last move's place, 30,40, with the resize's size, 500x700.
    const Json rested{{"x", 30.0}, {"y", 40.0}, {"width", 500.0}, {"height", 700.0}};
    EXPECT_TRUE(testing::wait_until([&] { return t.read_json("window-state.json")["windowBounds"] == rested; }))
        << t.read_data_file("window-state.json");
    EXPECT_EQ(t.clock->sleepers(), 0u);  // nothing wakes once the file is written

    // A move the rest has not followed yet is written when the run ends, as start-up's run does.
    main->emit({WindowEventKind::moved, {50, 60}, {}});
    // save_pending writes the unsaved move at once; the size stays 500x700 from the earlier
    // resize.
    t.app.stores().save_pending();
    EXPECT_EQ(t.read_json("window-state.json")["windowBounds"],
              Json({{"x", 50.0}, {"y", 60.0}, {"width", 500.0}, {"height", 700.0}}));
}

TEST(Setup, TheSavedPlaceIsWhereTheNextStartPutsTheOverlay) {
    TestApp t;
    auto main = t.create_main();
    ASSERT_TRUE(setup(t.app, t.state));
    // Dragged, then quit at once.
    main->emit({WindowEventKind::moved, {1234, 321}, {}});
    t.app.stores().save_pending();
    const auto saved = t.read_data_file("window-state.json");

    // A second app reads the saved file and must place the overlay at the same physical point.
    TestApp next;
    next.write_data_file("window-state.json", saved);
    auto again = next.create_main();
    ASSERT_TRUE(setup(next.app, next.state));
    EXPECT_EQ(again->position, (PhysicalPosition{1234, 321}));
}

TEST(Setup, FixedShortcutFailuresWriteOneLineEach) {
    TestApp t;
    // A fixed shortcut held by another program fails with exactly one line on standard error.
    t.shortcuts->hold_elsewhere("CmdOrCtrl+E", "held by xbindkeys");
    t.create_main();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setup(t.app, t.state));
    const auto errors = lines_containing(::testing::internal::GetCapturedStderr(), "[shortcut]");
    EXPECT_EQ(errors, std::vector<std::string>{"[shortcut] Failed to register CmdOrCtrl+E: held by xbindkeys — likely "
                                               "already claimed globally by another running app. Other shortcuts still "
                                               "registered normally."});
    // Of the 12 shortcuts registered without failures, as the last test shows, 11 remain.
    EXPECT_EQ(t.shortcuts->registrations().size(), 11u);
    EXPECT_TRUE(t.shortcuts->registered("CmdOrCtrl+Down"));
}

TEST(Setup, AConfigurableBindingWinsOverAFixedShortcut) {
    TestApp t;
    // "show" rebinds to a key a fixed shortcut uses, and an empty "focus" is invalid and logged on
    // standard output.
    t.write_data_file("shortcuts.json", R"({"show": "CmdOrCtrl+H", "focus": ""})");
    auto main = t.create_main();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(setup(t.app, t.state));
    const auto log = ::testing::internal::GetCapturedStdout();
    const auto errors = lines_containing(::testing::internal::GetCapturedStderr(), "[shortcut]");
    ASSERT_EQ(errors.size(), 1u);
    // The fixed shortcut is the one that fails to register on CmdOrCtrl+H, since the configurable
    // binding already holds it.
    EXPECT_TRUE(errors[0].starts_with("[shortcut] Failed to register CmdOrCtrl+H: ")) << errors[0];
    EXPECT_NE(log.find("[tesvar_lib::shortcuts][ERROR] Shortcut focus failed: Invalid shortcut. Example: CmdOrCtrl+Enter"),
              std::string::npos)
        << log;
    // The press hides the overlay that setup showed and sends no event, as the show binding does
    // and the fixed shortcut's action does not.
    t.shortcuts->press("CmdOrCtrl+H");
    EXPECT_FALSE(main->visible);
    EXPECT_TRUE(t.events().empty());
}

TEST(Setup, FailsWithoutAnyStoreBeforeShowingTheOverlay) {
    fakes::FakeBackend backend;
    platform::App app(backend, fakes::fake_services(), fakes::test_identity(),
                      platform::AppPaths{fail("HOME is not set"), fail("HOME is not set")});
    WindowConfig config;
    config.label = "main";
    config.visible = false;
    (void)backend.create_window(config);
    const auto outcome = setup(app, std::make_shared<AppState>());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "HOME is not set");
    // Setup fails with the path error before showing the hidden main window.
    EXPECT_FALSE(backend.fake_window("main")->visible);
}

TEST(Setup, WithoutTheOverlayTheShortcutsStillRegister) {
    TestApp t;
    // No main window is created, yet setup succeeds and all 12 shortcuts register.
    ASSERT_TRUE(setup(t.app, t.state));
    EXPECT_EQ(t.shortcuts->registrations().size(), 12u);
}

}  // namespace
}  // namespace tesvar
