#include <gtest/gtest.h>

#include <stdexcept>

#include "fakes/test_support.hpp"
#include "platform/runtime.hpp"

namespace tesvar::platform {
namespace {

using testing::wait_until;

TEST(Runtime, BlockingJobAnswersItsValueOnTheTasksExecutor) {
    Runtime runtime;
    std::atomic<int> seen{0};
    auto job = [] { return 41 + 1; };
    runtime.spawn([](Runtime& runtime, decltype(job) job, std::atomic<int>& seen) -> Task<void> {
        seen = co_await runtime.blocking(std::move(job));
    }(runtime, job, seen));
    EXPECT_TRUE(wait_until([&] { return seen == 42; }));
}

TEST(Runtime, ThrowingBlockingJobResumesTheTaskWithTheException) {
    Runtime runtime;
    std::atomic<bool> caught{false};
    auto job = []() -> int { throw std::runtime_error("device gone"); };
    runtime.spawn([](Runtime& runtime, decltype(job) job, std::atomic<bool>& caught) -> Task<void> {
        try {
            (void)co_await runtime.blocking(std::move(job));
        } catch (const std::runtime_error& error) {
            caught = std::string(error.what()) == "device gone";
        }
    }(runtime, job, caught));
    EXPECT_TRUE(wait_until([&] { return caught.load(); }));
}

}  // namespace
}  // namespace tesvar::platform
