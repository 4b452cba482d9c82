/*
 * Runs coroutines on one io_context, served by worker threads that start with the first spawned
 * task. Blocking jobs go to a pool of detached threads that grows on demand and retires threads
 * after ten idle seconds. Handlers posted from other threads are guarded: LifeService marks a
 * context dead at shutdown in a ContextLife that each LiveResume shares. LiveResume runs or drops
 * its work under that mutex only while the context lives, and hands it to set_aside otherwise.
 */
#include "base/runtime.hpp"

#include <exception>

#include "base/log.hpp"

namespace tesvar::platform {

namespace {

constexpr auto kIdleRetirement = std::chrono::seconds(10);

struct ContextLife {
    std::mutex mutex;
    bool alive = true;
};

// Part of every io_context that resumes tasks from other threads: its shutdown, the first step
// of the context's destruction, marks the context gone.
class LifeService final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;
    explicit LifeService(asio::execution_context& context) : asio::execution_context::service(context) {}
    // Takes the same lock a running resume holds, so shutdown waits for it and no resume begins
    // afterwards.
    void shutdown() override {
        std::lock_guard lock(life->mutex);
        life->alive = false;
    }
    const std::shared_ptr<ContextLife> life = std::make_shared<ContextLife>();
};

// Work whose context had gone when it finished; never destroyed, like the work it holds.
void set_aside(std::move_only_function<void()> work) {
    static std::mutex& mutex = *new std::mutex;
    static auto& kept = *new std::vector<std::move_only_function<void()>>;
    std::lock_guard lock(mutex);
    kept.push_back(std::move(work));
}

class LiveResume {
public:
    LiveResume(std::shared_ptr<ContextLife> life, std::move_only_function<void()> resume)
        : life_(std::move(life)), resume_(std::move(resume)) {}
    LiveResume(LiveResume&&) = default;
    ~LiveResume() {
        if (!resume_ || !life_) return;
        std::lock_guard lock(life_->mutex);
        if (!life_->alive) set_aside(std::move(resume_));
        resume_ = nullptr;  // still alive: the task is dropped through its own context
    }

    // The lock spans both the call and the reset, so running the work and destroying what it
    // captured both happen while the context still lives.
    void operator()() {
        auto resume = std::move(resume_);
        resume_ = nullptr;
        if (!resume) return;
        std::lock_guard lock(life_->mutex);
        if (!life_->alive) {
            set_aside(std::move(resume));
            return;
        }
        resume();
        resume = nullptr;
    }

private:
    std::shared_ptr<ContextLife> life_;
    std::move_only_function<void()> resume_;
};

}  // namespace

std::move_only_function<void()> resume_while_alive(asio::execution_context& context, std::move_only_function<void()> resume) {
    return LiveResume(asio::use_service<LifeService>(context).life, std::move(resume));
}

// Workers leave only once the queue is empty, so queued jobs still run; the wait keeps this object
// alive while detached threads use it.
BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    drained_.wait(lock, [this] { return alive_ == 0; });
}

void BlockingPool::submit(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A woken worker stays counted as idle until it relocks, so two submits against one idle
    // worker both notify it, and it runs the two jobs one after the other.
    if (idle_ > 0) {
        wake_.notify_one();
        return;
    }
    ++alive_;
    std::thread([this] { worker(); }).detach();
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (jobs_.empty()) {
            if (stopping_) break;
            ++idle_;
            // False only on timeout with no job and no stop, and then the worker retires.
            const bool woken = wake_.wait_for(lock, kIdleRetirement, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woken) break;
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& error) {
            log_error(log_target_, "blocking job failed: {}", error.what());
        } catch (...) {
            log_error(log_target_, "blocking job failed");
        }
        // The job's captures are destroyed before relocking, outside the mutex.
        job = nullptr;
        lock.lock();
    }
    if (--alive_ == 0) drained_.notify_all();
}

// The default worker count clamps hardware_concurrency to 2..4: 16 gives 4, and an unknown 0 gives
// 2. log_target_ is declared before pool_, so it copies the string before pool_ moves it.
Runtime::Runtime(unsigned workers, std::shared_ptr<Clock> clock, std::string log_target)
    : guard_(asio::make_work_guard(io_)),
      worker_count_(workers ? workers : std::max(2u, std::min(4u, std::thread::hardware_concurrency()))),
      clock_(clock ? std::move(clock) : steady_clock_source()), log_target_(log_target), pool_(std::move(log_target)) {}

Runtime::~Runtime() { stop(); }

void Runtime::ensure_started() {
    std::call_once(started_, [this] {
        std::lock_guard lock(threads_mutex_);
        for (unsigned i = 0; i < worker_count_; ++i) threads_.emplace_back([this] { io_.run(); });
    });
}

void Runtime::spawn(Task<void> task) {
    ensure_started();
    asio::co_spawn(io_, std::move(task), [this](std::exception_ptr failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            log_error(log_target_, "task failed: {}", error.what());
        } catch (...) {
            log_error(log_target_, "task failed");
        }
    });
}

// Dropping the guard lets run return once idle, and stop makes it return at once; a worker that
// calls stop cannot join itself, so it is detached instead.
void Runtime::stop() {
    guard_.reset();
    io_.stop();
    std::lock_guard lock(threads_mutex_);
    for (auto& thread : threads_)
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
        else if (thread.joinable()) thread.detach();
    threads_.clear();
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) { return steady_clock_source()->sleep_for(duration); }

}  // namespace tesvar::platform
