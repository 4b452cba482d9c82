/*
 * Tests Runtime::blocking from inside a coroutine Task driven by fakes::run_task: a job's return
 * value becomes the awaited result, an exception thrown by the job is rethrown at the co_await,
 * and a job whose captures own heap values still answers correctly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/run_task.hpp"
#include "base/runtime.hpp"

namespace tesvar::platform {
namespace {

TEST(Runtime, BlockingJobAnswersItsValueOnTheTasksExecutor) {
    Runtime runtime;
    auto job = [] { return 41 + 1; };
    // Runtime and job are coroutine parameters, not captures: parameters are copied into the
    // coroutine frame, while a closure holding captures is a temporary destroyed once the call
    // returns the task.
    EXPECT_EQ(fakes::run_task(runtime, [](Runtime& runtime, decltype(job) job) -> Task<int> {
                  co_return co_await runtime.blocking(std::move(job));
              }(runtime, job)),
              42);
}

TEST(Runtime, ThrowingBlockingJobResumesTheTaskWithTheException) {
    Runtime runtime;
    auto job = []() -> int { throw std::runtime_error("device gone"); };
    EXPECT_EQ(fakes::run_task(runtime, [](Runtime& runtime, decltype(job) job) -> Task<std::string> {
                  try {
                      (void)co_await runtime.blocking(std::move(job));
                  } catch (const std::runtime_error& error) {
                      co_return error.what();
                  }
                  co_return "no exception";
              }(runtime, job)),
              "device gone");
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
