/*
 * Starts a std::thread whose lambda owns the name and the body. It sets the system thread name to
 * the first 15 bytes, then runs the body. A std::system_error from thread creation becomes a
 * failed result.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <system_error>

namespace tesvar::platform {

namespace {
constexpr size_t kSystemNameLimit = 15;
}

Result<std::thread> thread_spawn(std::string name, std::move_only_function<void()> body) {
    try {
        return std::thread([name = std::move(name), body = std::move(body)]() mutable {
            const std::string shown = name.substr(0, kSystemNameLimit);
            pthread_setname_np(pthread_self(), shown.c_str());
            body();
        });
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
}

}  // namespace tesvar::platform
