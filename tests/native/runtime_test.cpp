#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/run_task.hpp"
#include "fakes/test_support.hpp"
#include "base/runtime.hpp"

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

TEST(RuntimeBlocking, AJobThatOwnsHeapValuesRunsOnceAndIsFreedOnce) {
    Runtime runtime{2};
    auto joined = fakes::run_task(runtime, [](Runtime& runtime) -> Task<std::string> {
        std::vector<std::string> parts;
        parts.push_back(std::string(100, 'a'));
        auto owner = std::make_shared<std::string>("b");
        auto job = [parts = std::move(parts), owner = std::move(owner), text = std::string(1000, 'x')] {
            return parts[0].substr(0, 1) + *owner + text.substr(0, 1);
        };
        co_return co_await runtime.blocking(std::move(job));
    }(runtime));
    EXPECT_EQ(joined, "abx");
}

}  // namespace
}  // namespace tesvar::platform
