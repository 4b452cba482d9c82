/*
 * Supplies the process's steady clock as one shared instance whose sleeps wait on an asio timer
 * bound to the awaiting coroutine's own executor.
 */
#include "base/clock.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tesvar::platform {

namespace {

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    asio::awaitable<void> sleep_for(Duration duration) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        co_await timer.async_wait(asio::use_awaitable);
    }
};

}  // namespace

std::shared_ptr<Clock> steady_clock_source() {
    // Built once, thread-safely, on the first call, and shared by every caller afterwards.
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

}  // namespace tesvar::platform
