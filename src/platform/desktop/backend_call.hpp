#pragma once
#include <future>

namespace tesvar::platform {

template <class F>
auto Backend::call(F&& job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_event_thread()) return job();
    std::packaged_task<R()> task(std::forward<F>(job));
    auto future = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    post([shared] { (*shared)(); });
    return future.get();
}

}  // namespace tesvar::platform
