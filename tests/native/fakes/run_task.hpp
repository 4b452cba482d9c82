#pragma once
// Runs a coroutine on a runtime and waits for its result on the test's thread.
#include <future>
#include <utility>

#include "base/runtime.hpp"

namespace tesvar::fakes {

template <class T>
T run_task(platform::Runtime& runtime, platform::Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    runtime.spawn([](platform::Task<T> inner, std::promise<T>& out) -> platform::Task<void> {
        out.set_value(co_await std::move(inner));
    }(std::move(task), promise));
    return future.get();
}

}  // namespace tesvar::fakes
