#pragma once
// What a command body receives: the application, the shared state and its request, whose
// arguments it reads with its command's decoder (command_contract.hpp, from shared/commands.json).
#include <memory>

#include <nlohmann/json.hpp>

#include "host/app.hpp"
#include "host/command_args.hpp"
#include "host/ipc.hpp"
#include "base/runtime.hpp"
#include "command_contract.hpp"
#include "state.hpp"

namespace tesvar {

using Json = nlohmann::json;

struct CommandContext {
    platform::App& app;
    std::shared_ptr<AppState> state;
    platform::CommandRequest request;
};

// An event-loop command runs to its end inside the dispatcher; a task command runs detached.
using EventLoopCommand = Result<Json> (*)(CommandContext& context);
using TaskCommand = platform::Task<Result<Json>> (*)(CommandContext context);

}  // namespace tesvar
