/*
 * Tests for `reveal_window` and `on_second_launch`, run against a fake app whose clock only moves
 * when a test advances it. A reveal shows the window at once. Unless `TESVAR_DEBUG` is set, it
 * then starts a task that sleeps for `kProtectionDelay` and afterwards turns on content
 * protection. That task reports success as an INFO log line and failure as a WARN line. Because
 * the task runs apart from the test, the tests poll the log file or the window's recorded calls
 * with `wait_until`.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/test_app.hpp"
#include "base/log.hpp"
#include "window_control.hpp"

namespace tesvar {
namespace {

using fakes::TestApp;
using testing::read_file;
using testing::ScopedEnv;
using testing::wait_until;

// Matches the whole recorded call string exactly, so "set_content_protected true" does not match a
// call with any other argument.
bool has_call(const fakes::FakeWindow& window, const std::string& call) {
    const auto calls = window.recorded_calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class Reveal : public ::testing::Test {
protected:
    // Logs go only to a file in the fake's directory, so each test can count the lines it caused.
    // A fresh main window is created for every test.
    void SetUp() override {
        platform::log_configure({.to_stdout = false, .file = fake.dir / "test.log"});
        main = fake.create_main();
    }
    void TearDown() override { platform::log_configure({}); }
    std::string log() { return read_file(fake.dir / "test.log"); }
    int count_in_log(const std::string& text) {
        const auto all = log();
        int n = 0;
        // The search restarts one byte after each hit, so overlapping matches are counted too:
        // "aa" is found twice in "aaa".
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    // The manual clock stays still unless `advance` is called, so the protection task wakes only
    // when a test moves it.
    TestApp fake{std::make_shared<fakes::ManualClock>()};
    std::shared_ptr<fakes::FakeWindow> main;
};

TEST_F(Reveal, ShowsAtOnceAndProtectsAfterTheDelay) {
    ScopedEnv debug("TESVAR_DEBUG", std::nullopt);
    reveal_window(fake.app, main);
    EXPECT_TRUE(main->visible);
    // Waiting until the protection task sleeps on the clock ensures the advances below reach it.
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    // Stopping one millisecond short of the delay checks the boundary: protection must not be set
    // yet.
    fake.clock->advance(kProtectionDelay - std::chrono::milliseconds(1));
    EXPECT_FALSE(has_call(*main, "set_content_protected true"));  // not before the delay
    fake.clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(wait_until([&] { return count_in_log("[window] Content protection enabled") == 1; }));
    EXPECT_TRUE(main->content_protected);
    EXPECT_NE(log().find("[tesvar_lib::window][INFO] [window] Content protection enabled"), std::string::npos);
}

TEST_F(Reveal, DebugSetEvenEmptyLeavesProtectionOffOnEveryReveal) {
    // An empty value still counts as set. Each of the two reveals logs the notice and starts no
    // wait.
    ScopedEnv debug("TESVAR_DEBUG", "");
    reveal_window(fake.app, main);
    reveal_window(fake.app, main);
    EXPECT_EQ(main->show_count, 2);
    EXPECT_EQ(count_in_log("[window] TESVAR_DEBUG set — leaving content protection OFF"), 2);
    EXPECT_EQ(fake.clock->sleepers(), 0u);  // no protection task waits
    EXPECT_FALSE(has_call(*main, "set_content_protected true"));
}

TEST_F(Reveal, FailedProtectionIsAWarningWithTheReason) {
    ScopedEnv debug("TESVAR_DEBUG", std::nullopt);
    main->fail_protection = "content protection is not available on X11";
    reveal_window(fake.app, main);
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    fake.clock->advance(kProtectionDelay);
    ASSERT_TRUE(wait_until([&] { return count_in_log("Failed to enable content protection") == 1; }));
    EXPECT_NE(log().find("[WARN] [window] Failed to enable content protection: content protection is not available on X11"),
              std::string::npos);
}

// A desktop that cannot protect any window says so once per window, not at every reveal: 240
// reveals would otherwise fill the 40,000-byte log with it alone. Another failure is news.
TEST_F(Reveal, AFailureThatRepeatsIsWrittenOnce) {
    ScopedEnv debug("TESVAR_DEBUG", std::nullopt);
    // `calls` is the running total of protection attempts expected after this reveal. Waiting for
    // it guarantees the failure has happened before the log is counted.
    const auto reveal_and_protect = [&](const std::string& failure, size_t calls) {
        main->fail_protection = failure;
        reveal_window(fake.app, main);
        ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
        fake.clock->advance(kProtectionDelay);
        ASSERT_TRUE(wait_until([&] {
            const auto all = main->recorded_calls();
            return static_cast<size_t>(std::count(all.begin(), all.end(), "set_content_protected true")) == calls;
        }));
    };
    // Three reveals fail with the same reason and must leave one log line. The fourth fails
    // differently, so two lines are expected in all.
    for (size_t reveal = 1; reveal <= 3; ++reveal) reveal_and_protect("not available on X11", reveal);
    reveal_and_protect("the window has been closed", 4);
    ASSERT_TRUE(wait_until([&] { return count_in_log("Failed to enable content protection: the window has been closed") == 1; }));
    EXPECT_EQ(count_in_log("Failed to enable content protection: not available on X11"), 1);
    EXPECT_EQ(count_in_log("Failed to enable content protection"), 2);
}

TEST_F(Reveal, TwoQuickRevealsEachProtect) {
    ScopedEnv debug("TESVAR_DEBUG", std::nullopt);
    reveal_window(fake.app, main);
    (void)main->hide();
    reveal_window(fake.app, main);
    // Each reveal starts its own wait, and hiding in between does not cancel the first, so two
    // sleepers are expected.
    ASSERT_TRUE(fake.clock->wait_for_sleepers(2));
    fake.clock->advance(kProtectionDelay);
    ASSERT_TRUE(wait_until([&] { return count_in_log("Content protection enabled") == 2; }));
    EXPECT_TRUE(main->visible);
}

TEST_F(Reveal, ClosedWithinTheDelayOnlyWarns) {
    ScopedEnv debug("TESVAR_DEBUG", std::nullopt);
    reveal_window(fake.app, main);
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    // The window is destroyed while the task sleeps. Its later attempt must end in the warning,
    // not a success line.
    fake.backend.destroy("main");
    fake.clock->advance(kProtectionDelay);
    ASSERT_TRUE(wait_until([&] { return count_in_log("Failed to enable content protection") == 1; }));
}

TEST_F(Reveal, SecondLaunchRevealsMainOrDoesNothing) {
    ScopedEnv debug("TESVAR_DEBUG", "1");
    on_second_launch(fake.app);
    EXPECT_TRUE(main->visible);
    fake.backend.destroy("main");
    on_second_launch(fake.app);  // no window: nothing is created
    EXPECT_EQ(fake.backend.windows().size(), 0u);
}

}  // namespace
}  // namespace tesvar
