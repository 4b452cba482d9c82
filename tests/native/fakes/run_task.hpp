#pragma once
// Runs coroutines on a runtime from the test's thread: started into a future, or waited for.
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/runtime.hpp"

namespace tesvar::fakes {

// Starts `task` detached, as the dispatcher starts a command; its result arrives in the future.
template <class T>
std::future<T> start_task(platform::Runtime& runtime, platform::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    runtime.spawn([](platform::Task<T> inner, std::shared_ptr<std::promise<T>> out) -> platform::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            out->set_value();
        } else {
            out->set_value(co_await std::move(inner));
        }
    }(std::move(task), std::move(promise)));
    return future;
}

template <class T>
T run_task(platform::Runtime& runtime, platform::Task<T> task) {
    return start_task(runtime, std::move(task)).get();
}

}  // namespace tesvar::fakes
