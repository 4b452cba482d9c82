#pragma once
// One running instance per user: the first launch listens on a private Unix socket; a later
// launch hands over its arguments and working folder there and ends.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace tesvar::platform {

struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

class SingleInstance {
public:
    using Callback = std::function<void(SecondLaunch)>;

    // The listening instance, or none when another instance of this user runs (it has been told).
    // Without a callback, later launches wait in line until one is handed over.
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier, const SecondLaunch& launch,
                                                           Callback on_second_launch);
    ~SingleInstance();

    // Serves the later launches from now on, each with `on_second_launch`; once only.
    void hand_launches_to(Callback on_second_launch);

    // The socket's folder: $XDG_RUNTIME_DIR, else a private folder of the user under /tmp.
    static Result<std::filesystem::path> socket_path(const std::string& identifier);

private:
    SingleInstance(int listen_fd, std::filesystem::path path, Callback callback);
    void serve();

    int listen_fd_;
    int wake_fd_[2] = {-1, -1};
    std::filesystem::path path_;
    Callback callback_;
    std::thread thread_;
};

// A thread with its own stack size, run to its end: the caller waits for `job`'s value.
template <class T>
Result<T> run_on_thread_with_stack(size_t stack_bytes, std::function<T()> job);

Status spawn_thread_with_stack(size_t stack_bytes, std::function<void()> job);

template <class T>
Result<T> run_on_thread_with_stack(size_t stack_bytes, std::function<T()> job) {
    std::optional<T> value;
    auto started = spawn_thread_with_stack(stack_bytes, [&] { value.emplace(job()); });
    if (!started) return fail(started.error());
    return std::move(*value);
}

}  // namespace tesvar::platform
