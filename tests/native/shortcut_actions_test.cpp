/*
 * Tests for the shortcut commands and for what each registered shortcut does, run against a
 * TestApp whose shortcut registrar records every register and unregister call, can be made to
 * fail, and can simulate key press and release. The fixture's start writes an optional
 * shortcuts.json, creates the main overlay and runs setup. Most tests then drive set_shortcut and
 * get_shortcuts through TestApp command contexts. They check three things afterwards: the
 * registrations, the saved file, and the events and window calls that presses cause. Tests that
 * need no registrations call the commands without start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fakes/test_app.hpp"
#include "setup.hpp"
#include "shortcut_actions.hpp"

namespace tesvar {
namespace {

using namespace platform;
using fakes::TestApp;

// The twelve registrations setup is expected to make, in order. First come the four configurable
// defaults in the order assist, focus, listen, show, then the eight fixed shortcuts.
const std::vector<std::string> kStartRegistrations = {
    "CmdOrCtrl+Enter", "CmdOrCtrl+I",     "CmdOrCtrl+N",    "CmdOrCtrl+B",  "CmdOrCtrl+Shift+Space", "CmdOrCtrl+H",
    "CmdOrCtrl+U",     "CmdOrCtrl+E",     "CmdOrCtrl+Left", "CmdOrCtrl+Right", "CmdOrCtrl+Up",      "CmdOrCtrl+Down",
};

class Shortcuts : public ::testing::Test {
protected:
    // The program as setup leaves it, with `shortcuts_json` as the file (none when empty).
    void start(const std::string& shortcuts_json = "") {
        // The file is written before setup runs, so setup reads it; an empty argument leaves no
        // file at all.
        if (!shortcuts_json.empty()) t.write_data_file("shortcuts.json", shortcuts_json);
        // Kept so tests can inspect and change the overlay's visibility, size and position.
        main = t.create_main();
        // A failed ASSERT inside this helper ends only start, not the calling test.
        ASSERT_TRUE(setup(t.app, t.state));
    }

    // A successful set answers Json null, which is why tests compare the result with
    // Json(nullptr).
    Result<Json> set(const std::string& action, const std::string& shortcut) {
        auto context = t.context("set_shortcut", {{"action", action}, {"shortcut", shortcut}});
        return set_shortcut(context);
    }

    Json get() {
        auto context = t.context("get_shortcuts");
        auto answer = get_shortcuts(context);
        // A failed read is reported here, and an empty Json is returned so the caller's comparison
        // fails instead of crashing.
        EXPECT_TRUE(answer) << answer.error();
        return answer.value_or(Json());
    }

    // Keeps the recorded events in order and drops their payloads, for tests that only care which
    // events fired.
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& [name, payload] : t.events()) names.push_back(name);
        return names;
    }

    TestApp t;
    std::shared_ptr<fakes::FakeWindow> main;
};

// Reading needs no setup. Defaults come back keyed in name order, and a read must not create the
// file.
TEST_F(Shortcuts, DefaultsInNameOrderWithoutWritingTheFile) {
    EXPECT_EQ(get().dump(), R"({"assist":"CmdOrCtrl+Enter","focus":"CmdOrCtrl+I","listen":"CmdOrCtrl+N","show":"CmdOrCtrl+B"})");
    EXPECT_FALSE(std::filesystem::exists(t.data_dir / "shortcuts.json"));
}

// The non-string values for assist and focus fall back to their defaults, while the empty string
// for listen is kept as given. The unknown key is not reported, and the file stays byte for byte
// as written.
TEST_F(Shortcuts, OnlyStringsAreBindingsAndOtherValuesStayInTheFile) {
    const std::string file = R"({"assist": 5, "focus": {"key": "K"}, "listen": "", "show": "Alt+F2", "other": "x"})";
    t.write_data_file("shortcuts.json", file);
    EXPECT_EQ(get().dump(), R"({"assist":"CmdOrCtrl+Enter","focus":"CmdOrCtrl+I","listen":"","show":"Alt+F2"})");
    EXPECT_EQ(t.read_data_file("shortcuts.json"), file);
}

TEST_F(Shortcuts, SetupRegistersConfigurableBindingsFirstThenTheFixedOnes) {
    start();
    EXPECT_EQ(t.shortcuts->registrations(), kStartRegistrations);
}

// Only the changed action is saved, and pressing the new keys fires the focus action's event.
TEST_F(Shortcuts, MovingABindingSwapsTheRegistrationAndSavesTheText) {
    start();
    ASSERT_EQ(set("focus", "CmdOrCtrl+K"), Json(nullptr));
    EXPECT_TRUE(t.shortcuts->registered("CmdOrCtrl+K"));
    EXPECT_FALSE(t.shortcuts->registered("CmdOrCtrl+I"));
    EXPECT_EQ(t.read_json("shortcuts.json"), Json({{"focus", "CmdOrCtrl+K"}}));
    EXPECT_EQ(get()["focus"], "CmdOrCtrl+K");

    t.shortcuts->press("CmdOrCtrl+K");
    EXPECT_EQ(event_names(), std::vector<std::string>{"focus-chat-input"});
}

// All three spellings parse to the binding show already has. With no new registrar calls and no
// file written, the set is a no-op.
TEST_F(Shortcuts, TheSameKeysInAnotherSpellingChangeNothing) {
    start();
    const auto before = t.shortcuts->calls();
    for (const char* same : {"CmdOrCtrl+B", "ctrl+b", "Control+B"}) EXPECT_EQ(set("show", same), Json(nullptr)) << same;
    EXPECT_EQ(t.shortcuts->calls(), before);
    EXPECT_FALSE(std::filesystem::exists(t.data_dir / "shortcuts.json"));
}

// Each refusal must leave the registrations and the file exactly as they were before the call.
TEST_F(Shortcuts, RefusedChangesLeaveEverythingAsItWas) {
    struct Case {
        const char* name;
        std::string file;  // shortcuts.json before, "" for none
        std::function<void(fakes::FakeShortcuts&)> arrange;
        std::string action;
        std::string shortcut;
        std::string error;
    };
    // The action is checked before the text, so an unknown action with empty text reports the
    // action. Conflicts are compared after parsing, which is why control+RETURN clashes with
    // CmdOrCtrl+Enter. The registrar's own reason is appended when another program holds the keys.
    const Case cases[] = {
        {"unknown action, checked before the text", "", {}, "mute", "", "Unknown shortcut action"},
        {"text that does not parse", "", {}, "show", "CmdOrCtrl+Plus", "Invalid shortcut. Example: CmdOrCtrl+Enter"},
        {"a key alone, taken from every program's typing", "", {}, "show", "Space", "Invalid shortcut. Example: CmdOrCtrl+Enter"},
        {"a key with Shift alone", "", {}, "focus", "Shift+K", "Invalid shortcut. Example: CmdOrCtrl+Enter"},
        {"stored text that does not parse", R"({"focus": ""})", {}, "focus", "CmdOrCtrl+K", "Stored shortcut is invalid"},
        {"another action's binding", "", {}, "listen", "CmdOrCtrl+Enter",
         "That shortcut is already assigned. Choose another."},
        {"another action's binding, spelt otherwise", "", {}, "listen", "control+RETURN",
         "That shortcut is already assigned. Choose another."},
        {"a fixed shortcut", "", {}, "assist", "CmdOrCtrl+H", "That shortcut is already assigned. Choose another."},
        {"held by another program", "", [](auto& s) { s.hold_elsewhere("CmdOrCtrl+K", "grabbed by xbindkeys"); },
         "show", "CmdOrCtrl+K", "Shortcut unavailable: grabbed by xbindkeys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app for each case keeps registrations and files from leaking between cases.
        TestApp fresh;
        if (!c.file.empty()) fresh.write_data_file("shortcuts.json", c.file);
        fresh.create_main();
        ASSERT_TRUE(setup(fresh.app, fresh.state));
        // Arranged after setup, so the hold affects only the set being tested.
        if (c.arrange) c.arrange(*fresh.shortcuts);
        const auto before = fresh.shortcuts->registrations();
        auto context = fresh.context("set_shortcut", {{"action", c.action}, {"shortcut", c.shortcut}});
        const auto answer = set_shortcut(context);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(fresh.shortcuts->registrations(), before);
        // The expected text is the case's file, which is empty in the cases where none was
        // written.
        EXPECT_EQ(fresh.read_data_file("shortcuts.json"), c.file);
    }
}

// A file that binds a key alone registers nothing for it, and the binding can still be replaced.
TEST_F(Shortcuts, AStoredKeyWithoutModifierIsNotBoundButCanBeReplaced) {
    // Setup skips the unmodified Space, so one fewer registration than the defaults is made.
    start(R"({"show": "Space"})");
    const auto registered = t.shortcuts->registrations();
    EXPECT_EQ(std::find(registered.begin(), registered.end(), "Space"), registered.end());
    EXPECT_EQ(registered.size(), kStartRegistrations.size() - 1);
    ASSERT_TRUE(set("show", "CmdOrCtrl+K"));
    EXPECT_EQ(get()["show"], "CmdOrCtrl+K");
}

// The new keys are registered first. When releasing the old ones fails, the new keys are released
// again and the registrar's text is returned unchanged.
TEST_F(Shortcuts, AFailedUnregisterReleasesTheNewShortcutAgain) {
    start();
    t.shortcuts->fail_unregister("CmdOrCtrl+I", "the X server went away");
    const auto answer = set("focus", "CmdOrCtrl+K");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the X server went away");
    EXPECT_EQ(t.shortcuts->registrations(), kStartRegistrations);
    EXPECT_FALSE(std::filesystem::exists(t.data_dir / "shortcuts.json"));
}

// After the save fails, the new keys are released, the old keys stay registered and still work,
// and get reports the old binding.
TEST_F(Shortcuts, AFailedSaveRollsBackToThePreviousBinding) {
    start();
    // A folder in the file's place: the store opens empty, but writing it fails.
    std::filesystem::create_directories(t.data_dir / "shortcuts.json" / "blocker");
    const auto answer = set("focus", "CmdOrCtrl+K");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Shortcut could not be saved: ")) << answer.error();
    EXPECT_FALSE(t.shortcuts->registered("CmdOrCtrl+K"));
    EXPECT_TRUE(t.shortcuts->registered("CmdOrCtrl+I"));
    EXPECT_EQ(get()["focus"], "CmdOrCtrl+I");
    t.shortcuts->press("CmdOrCtrl+I");
    EXPECT_EQ(event_names(), std::vector<std::string>{"focus-chat-input"});
}

// CmdOrCtrl+B was never registered, so moving show must not try to unregister it. Pressing the new
// keys toggles the visible overlay to hidden.
TEST_F(Shortcuts, ABindingAnotherProgramHeldAtStartCanStillBeMoved) {
    t.shortcuts->hold_elsewhere("CmdOrCtrl+B");
    start();
    ASSERT_FALSE(t.shortcuts->registered("CmdOrCtrl+B"));
    ASSERT_EQ(set("show", "CmdOrCtrl+K"), Json(nullptr));
    for (const auto& call : t.shortcuts->calls()) EXPECT_NE(call, "unregister CmdOrCtrl+B");
    EXPECT_EQ(t.read_json("shortcuts.json"), Json({{"show", "CmdOrCtrl+K"}}));
    ASSERT_TRUE(main->visible);
    t.shortcuts->press("CmdOrCtrl+K");
    EXPECT_FALSE(main->visible);
}

// Without start, this checks the argument check that runs before any shortcut logic.
TEST_F(Shortcuts, MissingArgumentsAnswerTheDispatcherText) {
    auto context = t.context("set_shortcut", {{"action", "show"}});
    EXPECT_EQ(set_shortcut(context).error(),
              "invalid args `shortcut` for command `set_shortcut`: command set_shortcut missing required key shortcut");
}

// Releases are ignored and each press toggles show: hide, then show again, which adds one to
// show_count.
TEST_F(Shortcuts, ActionHandlersActOnThePressOnly) {
    start();
    ASSERT_TRUE(main->visible);
    t.shortcuts->release("CmdOrCtrl+B");
    EXPECT_TRUE(main->visible);
    t.shortcuts->press("CmdOrCtrl+B");
    EXPECT_FALSE(main->visible);
    const int shown = main->show_count;
    t.shortcuts->press("CmdOrCtrl+B");
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(main->show_count, shown + 1);

    // Together with the two presses that follow, this expects focus, analysis and transcription
    // events, each with a null payload.
    t.shortcuts->press("CmdOrCtrl+I");  // reveals even a visible overlay
    EXPECT_EQ(main->show_count, shown + 2);
    t.shortcuts->press("CmdOrCtrl+Enter");
    t.shortcuts->press("CmdOrCtrl+N");
    t.shortcuts->release("CmdOrCtrl+N");
    EXPECT_EQ(event_names(), (std::vector<std::string>{"focus-chat-input", "analyze-screenshots", "toggle-transcription"}));
    for (const auto& [name, payload] : t.events()) EXPECT_TRUE(payload.is_null()) << name;
}

// H only emits its event. U shows the overlay only when it is hidden and then emits
// focus-followup-input. Shift+Space centres the overlay before showing it.
TEST_F(Shortcuts, FixedHandlers) {
    start();
    t.shortcuts->press("CmdOrCtrl+H");
    EXPECT_EQ(event_names(), std::vector<std::string>{"validate-session-for-screenshot"});

    // On a visible overlay CmdOrCtrl+U only hands the focus to the page.
    int shown = main->show_count;
    t.shortcuts->press("CmdOrCtrl+U");
    EXPECT_EQ(main->show_count, shown);
    main->hide();
    t.shortcuts->press("CmdOrCtrl+U");
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(event_names().back(), "focus-followup-input");

    main->calls.clear();
    t.shortcuts->press("CmdOrCtrl+Shift+Space");
    EXPECT_EQ(main->calls, (std::vector<std::string>{"center", "show"}));
}

TEST_F(Shortcuts, WithoutTheOverlayOnlyTheEventsRemain) {
    start();
    t.backend.destroy("main");
    for (const char* key : {"CmdOrCtrl+B", "CmdOrCtrl+I", "CmdOrCtrl+U", "CmdOrCtrl+E", "CmdOrCtrl+Left", "CmdOrCtrl+Shift+Space"})
        t.shortcuts->press(key);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"focus-chat-input", "focus-followup-input"}));
    EXPECT_FALSE(t.state->click_through);
}

// Each E press flips both the window's cursor passthrough and the shared state. It also emits
// click-through-changed with the new value and shows a notification titled Tesvar.
TEST_F(Shortcuts, ClickThroughTogglesWithEventAndNotification) {
    start();
    t.shortcuts->press("CmdOrCtrl+E");
    EXPECT_TRUE(main->ignore_cursor);
    EXPECT_TRUE(t.state->click_through);
    t.shortcuts->release("CmdOrCtrl+E");
    t.shortcuts->press("CmdOrCtrl+E");
    EXPECT_FALSE(main->ignore_cursor);
    EXPECT_FALSE(t.state->click_through);

    const auto events = t.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (fakes::RecordedEvent{"click-through-changed", true}));
    EXPECT_EQ(events[1], (fakes::RecordedEvent{"click-through-changed", false}));
    ASSERT_EQ(t.notifications->shown.size(), 2u);
    EXPECT_EQ(t.notifications->shown[0].first, "Tesvar");
    EXPECT_EQ(t.notifications->shown[0].second,
              "Click-through ON — clicks pass through to apps behind Tesvar. Press Cmd/Ctrl+E to turn it off.");
    EXPECT_EQ(t.notifications->shown[1].second, "Click-through OFF — Tesvar is interactive again.");
}

// The first press fails to set the cursor passthrough, so only a warning is logged and the state
// stays off with no event. The second press succeeds, so its notification failure is logged as a
// warning too.
TEST_F(Shortcuts, ClickThroughFailuresAreWarnings) {
    start();
    main->fail_ignore_cursor = "no input shape";
    ::testing::internal::CaptureStdout();
    t.shortcuts->press("CmdOrCtrl+E");
    main->fail_ignore_cursor.reset();
    t.notifications->fail_with = "no notification daemon";
    t.shortcuts->press("CmdOrCtrl+E");  // tries to turn it on again
    const auto log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[tesvar_lib::window][WARN] [window] Failed to toggle click-through: no input shape"), std::string::npos);
    EXPECT_NE(log.find("[tesvar_lib::window][WARN] [window] Failed to show click-through notification: no notification daemon"),
              std::string::npos);
    EXPECT_TRUE(t.state->click_through);
    EXPECT_EQ(t.events(), (std::vector<fakes::RecordedEvent>{{"click-through-changed", true}}));
}

// With a 360 by 600 overlay at scale 1, the centre sits 180 and 300 pixels inside the window. So
// the bounds are x -180 to 1740 (1740 + 180 = 1920) and y -300 to 1080 - 300 = 780. Each nudge
// moves 10 and is then clamped to those bounds, which is why Left from -300 lands on -180.
TEST_F(Shortcuts, NudgesKeepTheCentreOnTheMonitor) {
    struct Case {
        const char* key;
        double scale;
        PhysicalPosition from;
        PhysicalPosition to;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Right", 1.0, {1730, 100}, {1740, 100}},
        {"CmdOrCtrl+Right", 1.0, {1740, 100}, {1740, 100}},  // the centre is on the right edge
        {"CmdOrCtrl+Left", 1.0, {-300, 100}, {-180, 100}},   // the left bound, not -310
        {"CmdOrCtrl+Left", 1.0, {500, 100}, {490, 100}},
        {"CmdOrCtrl+Down", 1.0, {500, 100}, {500, 110}},
        {"CmdOrCtrl+Down", 1.0, {500, 775}, {500, 780}},     // 1080 - 300
        {"CmdOrCtrl+Up", 1.0, {500, -295}, {500, -300}},
        {"CmdOrCtrl+Right", 2.0, {2000, 400}, {2020, 400}},  // ten logical pixels
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " from " << c.from.x << "," << c.from.y << " at " << c.scale);
        main->scale = c.scale;
        // Physical size is the logical 360 by 600 times the scale, for example 720 by 1200 at
        // scale 2.
        main->size = {static_cast<uint32_t>(360 * c.scale), static_cast<uint32_t>(600 * c.scale)};
        main->position = c.from;
        // Only the scale-2 case replaces the monitors, with a 3840 by 2160 monitor at scale 2.
        // There the step of 10 logical pixels moves 20 physical pixels, from 2000 to 2020.
        if (c.scale != 1.0) t.backend.monitor_list = {Monitor{"hidpi", {0, 0}, {3840, 2160}, 2.0, true}};
        t.shortcuts->press(c.key);
        EXPECT_EQ(main->position, c.to);
    }
}

// With the size unreadable, the 360-wide overlay size is used, so 1735 + 10 = 1745 is clamped to
// 1740. With no monitors left, a nudge leaves the position untouched.
TEST_F(Shortcuts, NudgeWithoutSizeUsesTheOverlaySizeAndWithoutMonitorStays) {
    start();
    main->fail_size = true;
    main->position = {1735, 100};
    t.shortcuts->press("CmdOrCtrl+Right");
    EXPECT_EQ(main->position, (PhysicalPosition{1740, 100}));

    t.backend.monitor_list.clear();
    t.shortcuts->press("CmdOrCtrl+Left");
    EXPECT_EQ(main->position, (PhysicalPosition{1740, 100}));
}

}  // namespace
}  // namespace tesvar
