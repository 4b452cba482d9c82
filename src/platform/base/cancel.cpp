/*
 * The flag is stored before the waker is taken under the mutex, and set_waker checks the flag
 * under that same mutex, so no registered waker is missed.
 */
#include "base/cancel.hpp"

#include <utility>

namespace tesvar::platform {

void CancelSignal::cancel() {
    cancelled_.store(true, std::memory_order_release);
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        waker = std::exchange(waker_, nullptr);
    }
    // Called after the lock is released, since a waker that calls back into this signal would
    // otherwise deadlock.
    if (waker) waker();
}

bool CancelSignal::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    if (cancelled()) return false;
    waker_ = std::move(waker);
    return true;
}

void CancelSignal::clear_waker() {
    std::lock_guard lock(mutex_);
    waker_ = nullptr;
}

}  // namespace tesvar::platform
