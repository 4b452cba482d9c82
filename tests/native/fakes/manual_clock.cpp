/*
 * Keeps a virtual now and a list of pending sleeps under one mutex; advance moves now, resumes the
 * due sleeps in due order by posting each coroutine to its own executor, then runs the jump
 * listeners. The condition variable is notified when a sleep is added and after each advance, so
 * wait_for_sleepers can wait for code that has started sleeping.
 */
#include "fakes/manual_clock.hpp"

#include <algorithm>
#include <memory>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace tesvar::fakes {

ManualClock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

asio::awaitable<void> ManualClock::sleep_for(Duration duration) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [this, duration](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            // The completion handler may be move-only while std::function needs a copyable
            // callable, so it lives behind a shared pointer.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void()> resume = [executor, shared]() mutable { asio::post(executor, std::move(*shared)); };
            {
                std::lock_guard lock(mutex_);
                // Zero or negative sleeps resume at once, still through a post, and are never
                // counted as sleepers.
                if (duration <= Duration::zero()) {
                    resume();
                    return;
                }
                sleepers_.push_back(Sleeper{now_ + duration, std::move(resume)});
                // Still under the lock: once it is released the sleep can end on another thread,
                // and this closure goes with the frame that holds it.
                changed_.notify_all();
            }
        },
        asio::use_awaitable);
}

void ManualClock::on_jump(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(changed));
}

void ManualClock::advance(Duration duration) {
    std::vector<Sleeper> due;
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        now_ += duration;
        // Sleeps still in the future stay in front; one is due when due <= now_. From 1h with
        // sleeps due at 1h+2s and 1h+5s, advance(3s) resumes only the first.
        const auto split = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                                 [&](const Sleeper& s) { return s.due > now_; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(sleepers_.end()));
        sleepers_.erase(split, sleepers_.end());
        listeners = listeners_;
    }
    std::stable_sort(due.begin(), due.end(), [](const Sleeper& a, const Sleeper& b) { return a.due < b.due; });
    // Resumes and listeners run after the lock is released, so they may call back into the clock.
    for (auto& sleeper : due) sleeper.resume();
    for (auto& listener : listeners) listener();
    changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(size_t count, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return sleepers_.size() >= count; });
}

size_t ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

void ManualClock::drop_sleepers() {
    std::vector<Sleeper> dropped;
    {
        std::lock_guard lock(mutex_);
        // The closures are destroyed when dropped leaves scope, after the lock is released.
        dropped.swap(sleepers_);
    }
}

}  // namespace tesvar::fakes
