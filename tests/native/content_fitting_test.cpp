/*
 * Tests update_content_dimensions, which sizes and places the main window to fit the page's
 * reported content. Each test builds a TestApp on a ManualClock, so the command's settle wait ends
 * only when the test advances the clock. settle_and_wait first waits until the expected number of
 * tasks sleep on the clock, then moves it by kContentSettleDelay. request starts the command with
 * its dimensions, and size_and_position_calls reduces the fake window's call log to set_size and
 * set_position. The shared counter content_size_requests shows how many reports took a number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "command_table.hpp"
#include "fakes/recording_reply.hpp"
#include "fakes/run_task.hpp"
#include "fakes/test_app.hpp"
#include "window_control.hpp"

namespace tesvar {
namespace {

using namespace platform;
using fakes::TestApp;
using namespace std::chrono_literals;
using testing::wait_until;

// Starts the command as the dispatcher would: a detached task answering when it ends.
std::future<Result<Json>> request(TestApp& t, Json dimensions) {
    // The dimensions go into the context under the key `dimensions`; the returned future is the
    // only way to see the answer.
    return fakes::start_task(t.app.runtime(), update_content_dimensions(t.context("update_content_dimensions", {{"dimensions", std::move(dimensions)}})));
}

Result<Json> wait(std::future<Result<Json>>& answer) {
    // Waits in real time, not on the manual clock, so a command stuck on an unadvanced clock fails
    // after ten seconds instead of hanging the test.
    if (answer.wait_for(10s) != std::future_status::ready) return fail("the command never answered");
    return answer.get();
}

// Lets the `count` waiting reports settle, then waits for the answer.
Result<Json> settle_and_wait(TestApp& t, std::future<Result<Json>>& answer, size_t count = 1) {
    // An advance made before the command sleeps would be lost, so the clock moves only once
    // `count` tasks are parked on it.
    if (!t.clock->wait_for_sleepers(count)) return fail("the command never waited to settle");
    t.clock->advance(kContentSettleDelay);
    return wait(answer);
}

std::vector<std::string> size_and_position_calls(const fakes::FakeWindow& window) {
    // Keeps the recorded order, so a case can check that the size is set before the position.
    std::vector<std::string> calls;
    for (const auto& call : window.calls)
        if (call.starts_with("set_size") || call.starts_with("set_position")) calls.push_back(call);
    return calls;
}

TEST(ContentFitting, SizesAndPlacesTheOverlay) {
    struct Case {
        const char* name;
        std::vector<Monitor> monitors;
        double scale;
        PhysicalPosition at;
        double width, height;
        std::vector<std::string> calls;
    };
    const Monitor full_hd{"a", {0, 0}, {1920, 1080}, 1.0, true};
    // The expected calls follow these rules: width stays between 360 and half the monitor width
    // (200 gives 360; 1200 on 1920 gives 960), and height is rounded up and capped at the monitor
    // height. The window is also pushed back inside its monitor. For example, x 1660 plus width
    // 360 ends at 2020, past 1920, so x becomes 1560. On the left monitor, -100 + 400 passes its
    // right edge at 0, so x becomes -400.
    const Case cases[] = {
        {"narrow content gets the minimum width", {full_hd}, 1.0, {100, 100}, 200, 300,
         {"set_size 360x300", "set_position 100,100"}},
        {"wide content gets half the monitor", {full_hd}, 1.0, {100, 100}, 1200, 300,
         {"set_size 960x300", "set_position 100,100"}},
        {"a fractional width is kept", {full_hd}, 1.0, {100, 100}, 400.5, 300,
         {"set_size 400.5x300", "set_position 100,100"}},
        {"height is rounded up", {full_hd}, 1.0, {100, 100}, 360, 599.2, {"set_size 360x600", "set_position 100,100"}},
        {"taller than the monitor: its height, top at the top", {full_hd}, 1.0, {100, 300}, 360, 2000,
         {"set_size 360x1080", "set_position 100,0"}},
        {"a monitor narrower than 720 always gives 360", {Monitor{"small", {0, 0}, {700, 900}, 1.0, true}}, 1.0,
         {0, 0}, 1000, 300, {"set_size 360x300", "set_position 0,0"}},
        {"past the right edge: pushed back onto the monitor", {full_hd}, 1.0, {1660, 100}, 360, 300,
         {"set_size 360x300", "set_position 1560,100"}},
        {"a monitor left of the primary one: stays there", {Monitor{"left", {-1920, 0}, {1920, 1080}, 1.0, false}, full_hd},
         1.0, {-100, 200}, 400, 300, {"set_size 400x300", "set_position -400,200"}},
        {"a monitor above the primary one", {Monitor{"above", {0, -1080}, {1920, 1080}, 1.0, false}, full_hd}, 1.0,
         {50, -200}, 360, 600, {"set_size 360x600", "set_position 50,-600"}},
        {"logical pixels on a doubled monitor", {Monitor{"hidpi", {0, 0}, {3840, 2160}, 2.0, true}}, 2.0, {3000, 200},
         1200, 300, {"set_size 960x300", "set_position 960,100"}},
    };
    // In the doubled case, physical 3000,200 is logical 1500,100 on a 1920x1080 logical monitor.
    // Width 1200 caps at 960, and 1500 + 960 passes 1920, so x becomes 960.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app per case, so no window, monitor list or pending report carries over.
        TestApp t{std::make_shared<fakes::ManualClock>()};
        t.backend.monitor_list = c.monitors;
        auto main = t.create_main();
        main->scale = c.scale;
        main->position = c.at;
        auto answer = request(t, {{"width", c.width}, {"height", c.height}});
        EXPECT_EQ(settle_and_wait(t, answer), Json(nullptr));
        EXPECT_EQ(size_and_position_calls(*main), c.calls);
    }
}

TEST(ContentFitting, OnlyTheLastReportOfABurstActs) {
    TestApp t{std::make_shared<fakes::ManualClock>()};
    auto main = t.create_main();
    main->position = {100, 100};
    // Reports arrive one after the other within the settle time, each taking its number first.
    auto first = request(t, {{"width", 400}, {"height", 300}});
    // The next report is sent only after this one is parked on the clock, which fixes the order of
    // the burst.
    ASSERT_TRUE(t.clock->wait_for_sleepers(1));
    auto second = request(t, {{"width", 500}, {"height", 400}});
    ASSERT_TRUE(t.clock->wait_for_sleepers(2));
    auto third = request(t, {{"width", 600}, {"height", 500}});
    // An empty report after them supersedes nothing.
    auto empty = request(t, {{"width", 700}, {"height", 0}});
    // Height 0 answers null at once, without sleeping and without taking a number, as the count of
    // 3 below shows.
    EXPECT_EQ(wait(empty), Json(nullptr));
    // The clock moves only after the third report sleeps, so all three wake together and only the
    // newest number acts.
    EXPECT_EQ(settle_and_wait(t, third, 3), Json(nullptr));
    for (auto* answer : {&first, &second}) EXPECT_EQ(wait(*answer), Json(nullptr));
    // Only the third report's 600x500 reached the window; the superseded reports answered null
    // without acting.
    EXPECT_EQ(size_and_position_calls(*main), (std::vector<std::string>{"set_size 600x500", "set_position 100,100"}));
    EXPECT_EQ(t.state->content_size_requests.load(), 3u);
}

// The page's reports reach the dispatcher in the order it sent them, and each takes its number
// there, before any task runs: the runtime's threads, busy here, cannot reorder a burst.
TEST(ContentFitting, ReportsTakeTheirNumbersInTheOrderTheyArrive) {
    TestApp t{std::make_shared<fakes::ManualClock>()};
    auto main = t.create_main();
    main->position = {100, 100};
    // Eight tasks held on this promise keep the runtime's threads busy, so any number taken before
    // release is taken by the dispatcher itself.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int worker = 0; worker < 8; ++worker)
        t.app.spawn_task([](std::shared_future<void> until) -> Task<void> {
            until.wait();
            co_return;
        }(released));
    std::vector<std::shared_ptr<fakes::RecordingReply>> replies;
    for (const double width : {400.0, 500.0, 600.0}) {
        replies.push_back(std::make_shared<fakes::RecordingReply>());
        CommandRequest report{"update_content_dimensions", {{"dimensions", {{"width", width}, {"height", 300}}}}, "main",
                              replies.back(), nullptr};
        // dispatch_command returns true for a name in the table; the answer comes later through
        // the reply.
        ASSERT_TRUE(dispatch_command(t.app, t.state, std::move(report)));
    }
    // All three numbers exist before any command task has run.
    EXPECT_EQ(t.state->content_size_requests.load(), 3u);
    release.set_value();
    ASSERT_TRUE(t.clock->wait_for_sleepers(3));
    t.clock->advance(kContentSettleDelay);
    // Every reply must hold an answer before the window's calls are read.
    ASSERT_TRUE(wait_until([&] {
        return std::all_of(replies.begin(), replies.end(), [](const auto& reply) { return reply->first().has_value(); });
    }));
    EXPECT_EQ(size_and_position_calls(*main), (std::vector<std::string>{"set_size 600x300", "set_position 100,100"}));
}

TEST(ContentFitting, NothingToFitAnswersNull) {
    TestApp t{std::make_shared<fakes::ManualClock>()};
    auto none = request(t, {{"width", 400}, {"height", 300}});
    EXPECT_EQ(settle_and_wait(t, none), Json(nullptr));

    auto main = t.create_main();
    // With no monitor there is no bound to fit against; the command still answers null and leaves
    // the window untouched.
    t.backend.monitor_list.clear();
    auto no_monitor = request(t, {{"width", 400}, {"height", 300}});
    EXPECT_EQ(settle_and_wait(t, no_monitor), Json(nullptr));
    EXPECT_TRUE(size_and_position_calls(*main).empty());
}

TEST(ContentFitting, UnreadableScaleAndPositionCountAsOneAndOrigin) {
    TestApp t{std::make_shared<fakes::ManualClock>()};
    auto main = t.create_main();
    main->position = {700, 100};
    // Both reads fail, so the command uses scale 1 and position 0,0: the 400x300 window moves to
    // the origin instead of staying at 700,100.
    main->fail_scale = true;
    main->fail_position = true;
    auto answer = request(t, {{"width", 400}, {"height", 300}});
    EXPECT_EQ(settle_and_wait(t, answer), Json(nullptr));
    EXPECT_EQ(size_and_position_calls(*main), (std::vector<std::string>{"set_size 400x300", "set_position 0,0"}));
}

TEST(ContentFitting, ARecordWithoutANumberIsAnArgumentError) {
    TestApp t{std::make_shared<fakes::ManualClock>()};
    struct Case {
        Json dimensions;
        const char* reason;
    };
    const Case cases[] = {
        {{{"width", 400}}, "missing field `height`"},
        {{{"width", "wide"}, {"height", 300}}, "invalid type: string, expected f64"},
        {Json::array({400, 300}), "invalid type: sequence, expected struct ContentDimensions"},
    };
    for (const auto& c : cases) {
        // A bad record fails while its arguments are decoded, so the answer comes without any
        // clock advance.
        auto answer = request(t, c.dimensions);
        const auto outcome = wait(answer);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(),
                  std::string("invalid args `dimensions` for command `update_content_dimensions`: ") + c.reason);
    }
    // No failed decode took a number.
    EXPECT_EQ(t.state->content_size_requests.load(), 0u);
}

}  // namespace
}  // namespace tesvar
