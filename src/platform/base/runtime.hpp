#pragma once
// The asynchronous task runtime: coroutines on an io_context served by a few worker
// threads, plus a growing pool for blocking work. Workers start with the first task.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/clock.hpp"

namespace tesvar::platform {

template <class T>
using Task = asio::awaitable<T>;

// Threads for blocking work; grows when every thread is busy, idle threads retire after a while.
class BlockingPool {
public:
    explicit BlockingPool(std::string log_target = "runtime") : log_target_(std::move(log_target)) {}
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    void submit(std::move_only_function<void()> job);

private:
    void worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::move_only_function<void()>> jobs_;
    const std::string log_target_;
    size_t idle_ = 0;
    size_t alive_ = 0;
    bool stopping_ = false;
};

class Runtime {
public:
    // `clock` times every sleep of the tasks (the steady clock unless a test hands in its own);
    // failures of tasks and jobs are logged under `log_target`.
    explicit Runtime(unsigned workers = 0, std::shared_ptr<Clock> clock = steady_clock_source(),
                     std::string log_target = "runtime");
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    asio::io_context& context() { return io_; }
    Clock& clock() { return *clock_; }
    const std::shared_ptr<Clock>& clock_handle() const { return clock_; }

    // Waits `duration` on the runtime's clock without blocking a thread.
    Task<void> sleep_for(Clock::Duration duration) { return clock_->sleep_for(duration); }

    // Starts a detached task; an escaping exception is logged, never propagated.
    void spawn(Task<void> task);

    // Runs `job` on the blocking pool and resumes the awaiting task with its result.
    // g++ 12 destroys a braced temporary (a lambda with captures, an aggregate) twice when it
    // stands inside a co_await expression: name the job first,
    //   auto job = [...] {...};  co_await runtime.blocking(std::move(job));
    template <class F>
    Task<std::invoke_result_t<F>> blocking(F job);

    // Ends the workers; pending tasks are dropped.
    void stop();

private:
    void ensure_started();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    unsigned worker_count_;
    std::shared_ptr<Clock> clock_;
    std::string log_target_;
    std::once_flag started_;
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;
    BlockingPool pool_;
};

// Waits on the steady clock without blocking a thread (code that has no runtime at hand).
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Wraps `resume` (which posts a waiting task's handler to `context`) for a thread that may
// finish its work after the task's runtime is gone (an exchange of the process-wide HTTP
// client). While the context exists it runs as usual; once the context has shut down, the
// work is set aside untouched for the rest of the process, because running or destroying it
// would reach into the freed context.
std::move_only_function<void()> resume_while_alive(asio::execution_context& context, std::move_only_function<void()> resume);

// Not itself a coroutine, so the initiating lambda below is no temporary of a co_await
// expression (see `blocking` above).
template <class F>
Task<std::invoke_result_t<F>> Runtime::blocking(F job) {
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_void_v<R>, "blocking jobs answer a value (use Status for none)");
    static_assert(std::is_default_constructible_v<R>, "a failed job still hands a placeholder value to asio");
    // A job that throws resumes the awaiting task with its exception, never leaves it waiting.
    return asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, R)>(
        [this, job = std::move(job)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            pool_.submit([executor, job = std::move(job), handler = std::move(handler)]() mutable {
                std::exception_ptr failure;
                R result{};
                try {
                    result = job();
                } catch (...) {
                    failure = std::current_exception();
                }
                // The exception travels whole: this thread keeps no share of it.
                asio::post(executor, [handler = std::move(handler), failure = std::move(failure), result = std::move(result)]() mutable {
                    std::move(handler)(failure, std::move(result));
                });
            });
        },
        asio::use_awaitable);
}

}  // namespace tesvar::platform
