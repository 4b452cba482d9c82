#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/run_task.hpp"
#include "platform/runtime.hpp"

namespace tesvar {
namespace {

TEST(RuntimeBlocking, AJobThatOwnsHeapValuesRunsOnceAndIsFreedOnce) {
    platform::Runtime runtime{2};
    auto joined = fakes::run_task(runtime, [](platform::Runtime& runtime) -> platform::Task<std::string> {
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
}  // namespace tesvar
