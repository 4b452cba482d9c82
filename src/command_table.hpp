#pragma once
// The program's command table and the dispatcher that runs a page request against it.
#include <memory>

#include "host/app.hpp"
#include "host/ipc.hpp"
#include "state.hpp"

namespace tesvar {

// Runs a recognised command, answering its request exactly once, and answers false for any
// other name. Event-loop commands run here; task commands run detached on the runtime.
bool dispatch_command(platform::App& app, const std::shared_ptr<AppState>& state, platform::CommandRequest request);

}  // namespace tesvar
