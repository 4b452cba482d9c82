#pragma once
// Time as the runtime sees it: steady time, and sleeps that resume a task once a duration has
// passed. The program runs on the steady clock; tests hand in a clock they advance themselves.
#include <chrono>
#include <functional>
#include <memory>

#include <asio/awaitable.hpp>

namespace tesvar::platform {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Resumes the awaiting task on its own executor once `duration` has passed on this clock.
    virtual asio::awaitable<void> sleep_for(Duration duration) = 0;
    // Calls `changed` whenever time moves other than by itself (a test advancing it), so a
    // thread that waits for a deadline of this clock can look again. The steady clock never does.
    virtual void on_jump(std::function<void()> changed) { (void)changed; }
};

// The process's steady clock.
std::shared_ptr<Clock> steady_clock_source();

}  // namespace tesvar::platform
