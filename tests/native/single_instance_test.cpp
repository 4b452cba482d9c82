/*
 * Tests for SingleInstance, which claims a per-user Unix socket under XDG_RUNTIME_DIR. The first
 * process to acquire it becomes the primary, and its callback receives each later launch's
 * arguments and working folder. A later acquire answers false after handing its launch over. Each
 * test points XDG_RUNTIME_DIR at its own private temporary folder so runs do not meet. A final
 * test covers run_on_thread_with_stack.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "fakes/test_support.hpp"
#include "host/single_instance.hpp"

namespace tesvar::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

// The folder is made owner-only before it is used as the runtime folder.
TEST(SingleInstance, SecondLaunchIsHandedToTheFirst) {
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    std::atomic<int> launches{0};
    std::string cwd;
    auto first = SingleInstance::acquire("com.tesvar.test", {}, [&](SecondLaunch launch) {
        cwd = launch.cwd;
        ++launches;
    });
    // A successful acquire that answers true means this process is the primary.
    ASSERT_TRUE(first && *first);
    auto second = SingleInstance::acquire("com.tesvar.test", {{"--x"}, "/some/where"}, nullptr);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);  // told the first one, and ends
    // The callback runs asynchronously, so the test waits until it has been called once.
    ASSERT_TRUE(wait_until([&] { return launches == 1; }));
    EXPECT_EQ(cwd, "/some/where");
}

// Another process of the user that connects and then drips a byte at a time holds the listener
// only for its short read deadline: a real second launch behind it is still served.
TEST(SingleInstance, ADrippingClientCannotHoldASecondLaunch) {
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    std::mutex mutex;
    std::vector<std::string> launches;
    auto first = SingleInstance::acquire("com.tesvar.test", {}, [&](SecondLaunch launch) {
        std::lock_guard lock(mutex);
        launches.push_back(launch.cwd);
    });
    ASSERT_TRUE(first && *first);

    // A raw client that connects and sends one "{" every 100 ms for up to a minute, never
    // finishing a message.
    const int dripper = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = SingleInstance::socket_path("com.tesvar.test").value();
    // The copy leaves room for the terminating zero in sun_path.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::connect(dripper, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::atomic<bool> stop{false}, gave_up{false};
    std::thread drip([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop && std::chrono::steady_clock::now() < until) {
            (void)::send(dripper, "{", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the attack's pace
        }
        gave_up = !stop;
    });

    auto second = SingleInstance::acquire("com.tesvar.test", {{}, "/second"}, nullptr);
    // gave_up stays false only if the second acquire returned before the dripper's minute ran out.
    EXPECT_FALSE(gave_up.load());  // served while the dripper still dripped
    stop = true;
    drip.join();
    ::close(dripper);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return std::find(launches.begin(), launches.end(), "/second") != launches.end();
    }));
}

// A socket file bound but never listened on, as a crashed run leaves it, must not make the next
// acquire a second launch.
TEST(SingleInstance, StaleSocketFromACrashedRunDoesNotBlock) {
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    const auto path = SingleInstance::socket_path("com.tesvar.test").value();
    {
        // Bound and never listened to, as a crashed process leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    auto instance = SingleInstance::acquire("com.tesvar.test", {}, nullptr);
    ASSERT_TRUE(instance);
    EXPECT_TRUE(*instance);
}

// The job runs on a thread with an 8 MiB stack and its return value comes back wrapped. A 6 MiB
// local would not fit a typical default stack, and volatile keeps both writes, so 1 + 2 gives 3.
TEST(ThreadWithStack, RunsTheJobAndAnswersItsValue) {
    auto value = run_on_thread_with_stack<int>(8 * 1024 * 1024, [] {
        volatile char big[6 * 1024 * 1024];  // locals this large fit only on a big stack
        big[0] = 1;
        big[sizeof(big) - 1] = 2;
        return big[0] + big[sizeof(big) - 1];
    });
    EXPECT_EQ(value.value(), 3);
}

}  // namespace
}  // namespace tesvar::platform
