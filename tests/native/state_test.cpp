/*
 * Tests for take_chars, which cuts UTF-8 text to a count of scalar values, for AppState's empty
 * initial state and bearer token, and for CancelSignal, whose waker fires at most once.
 */
#include <gtest/gtest.h>

#include <thread>

#include "state.hpp"

namespace tesvar {
namespace {

// Counts are in characters, so a two-byte é or a four-byte emoji counts as one and is never split.
TEST(TakeChars, CountsUnicodeScalarValuesNeverBytes) {
    struct Case {
        std::string text;
        size_t count;
        std::string expected;
    };
    const Case cases[] = {
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},             // an accented letter is two bytes
        {"abc", 3, "abc"},                              // exactly N characters: unchanged
        {"abc", 10, "abc"},
        {"", 5, ""},
        {"abc", 0, ""},
        {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},  // a four-byte emoji stays whole
        {"\xE2\x86\x92\xE2\x86\x92", 1, "\xE2\x86\x92"},
    };
    for (const auto& c : cases) EXPECT_EQ(take_chars(c.text, c.count), c.expected) << c.text << " / " << c.count;
}

// 4001 two-byte characters cut to 4000 leaves 4000 times 2 = 8000 bytes.
TEST(TakeChars, FourThousandOfMoreThanFourThousand) {
    std::string text;
    for (int i = 0; i < 4001; ++i) text += "\xC3\xA9";
    EXPECT_EQ(take_chars(text, 4000).size(), 8000u);
}

TEST(AppState, StartsEmpty) {
    AppState state;
    EXPECT_EQ(state.require_auth_token().error(), "Not authenticated. Please sign in to use AI features.");
    EXPECT_FALSE(state.user_context.get());
    EXPECT_TRUE(state.screenshot_queue.get().empty());
    EXPECT_TRUE(state.active_answers.get().empty());
    EXPECT_EQ(state.content_size_requests.load(), 0u);
    EXPECT_FALSE(state.click_through.load());
    EXPECT_FALSE(state.screenshot_analysis_in_flight.load());
}

// Clearing the token makes require_auth_token fail again.
TEST(AppState, TokenIsCopiedOut) {
    AppState state;
    state.bearer_token.set("abc");
    EXPECT_EQ(state.require_auth_token().value(), "abc");
    state.bearer_token.set(std::nullopt);
    EXPECT_FALSE(state.require_auth_token());
}

// set_waker answers true while not yet cancelled. A second cancel does not wake again, and a waker
// set after cancelling is refused without being called.
TEST(CancelSignal, WakesTheWaiterOnceAndLateRegistrationSeesIt) {
    CancelSignal signal;
    int woken = 0;
    ASSERT_TRUE(signal.set_waker([&] { ++woken; }));
    signal.cancel();
    signal.cancel();
    EXPECT_TRUE(signal.cancelled());
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(signal.set_waker([&] { ++woken; }));
    EXPECT_EQ(woken, 1);
}

// The thread owns a share of the signal and is joined before woken is checked.
TEST(CancelSignal, CancelFromAnotherThreadReachesWaiter) {
    auto signal = std::make_shared<CancelSignal>();
    std::atomic<bool> woken{false};
    signal->set_waker([&] { woken = true; });
    std::thread([signal] { signal->cancel(); }).join();
    EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace tesvar
