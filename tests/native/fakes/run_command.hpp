#pragma once
// Runs a command body the way the dispatcher does and waits for its result.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "commands.hpp"
#include "fakes/fake_app.hpp"

namespace tesvar::fakes {

inline platform::Task<void> settle(TaskCommand command, CommandContext context, std::shared_ptr<std::promise<Result<Json>>> done) {
    done->set_value(co_await command(std::move(context)));
}

// The task command's result; an error text when it did not finish within `limit`.
inline Result<Json> run_command(FakeApp& fake, TaskCommand command, std::string name, Json args = Json::object(),
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto done = std::make_shared<std::promise<Result<Json>>>();
    auto result = done->get_future();
    platform::CommandRequest request;
    request.name = std::move(name);
    request.args = std::move(args);
    fake.app.spawn_task(settle(command, CommandContext{fake.app, fake.state, std::move(request)}, done));
    if (result.wait_for(limit) != std::future_status::ready) return fail("the command did not finish in time");
    return result.get();
}

}  // namespace tesvar::fakes
