#pragma once
// A cancel signal shared between whoever may stop a piece of work and the work itself.
#include <atomic>
#include <functional>
#include <mutex>

namespace tesvar::platform {

// Cancelled from any thread; the one waiting on it registers a waker. The last holder frees it.
class CancelSignal {
public:
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Sets the flag, then wakes the waiting side once. Cancelling twice is harmless.
    void cancel();

    // Registers the wake-up of the one waiting (one at a time). Answers false, keeping nothing,
    // when already cancelled, so a waiter that registers late still sees the cancellation.
    bool set_waker(std::function<void()> waker);
    void clear_waker();

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> waker_;
};

}  // namespace tesvar::platform
