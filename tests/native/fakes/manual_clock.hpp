#pragma once
// A clock that moves only when the test advances it: sleeps wait until then, and a test can
// wait (with a generous deadline) until the code under test has started a sleep.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "base/clock.hpp"

namespace tesvar::fakes {

class ManualClock final : public platform::Clock {
public:
    TimePoint now() const override;
    asio::awaitable<void> sleep_for(Duration duration) override;
    void on_jump(std::function<void()> changed) override;

    // Moves time on by `duration`: every sleep due by then resumes, the jump listeners run.
    void advance(Duration duration);
    // True once at least `count` sleeps are waiting; false after `deadline` of real time.
    bool wait_for_sleepers(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    size_t sleepers() const;
    // Ends the waiting sleeps without resuming them (before their runtime goes away).
    void drop_sleepers();

private:
    struct Sleeper {
        TimePoint due;
        std::function<void()> resume;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    TimePoint now_{std::chrono::hours(1)};
    std::vector<Sleeper> sleepers_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace tesvar::fakes
