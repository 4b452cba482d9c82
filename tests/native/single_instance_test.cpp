#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "fakes/test_support.hpp"
#include "host/single_instance.hpp"

namespace tesvar::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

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
    ASSERT_TRUE(first && *first);
    auto second = SingleInstance::acquire("com.tesvar.test", {{"--x"}, "/some/where"}, nullptr);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);  // told the first one, and ends
    ASSERT_TRUE(wait_until([&] { return launches == 1; }));
    EXPECT_EQ(cwd, "/some/where");
}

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
