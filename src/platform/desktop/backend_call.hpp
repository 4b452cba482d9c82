#pragma once
#include <future>
#include <string>
#include <type_traits>

namespace tesvar::platform {

template <class F>
auto Backend::call(F&& job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_event_thread()) return job();
    std::packaged_task<R()> task(std::forward<F>(job));
    auto future = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    // The job is the task's only owner: dropping it unanswered breaks the promise.
    post([shared = std::move(shared)] { (*shared)(); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        // The loop ended before it ran the job, and dropped it.
        if constexpr (std::is_constructible_v<R, std::unexpected<std::string>>) return fail("the event loop has ended");
        else throw;
    }
}

}  // namespace tesvar::platform
