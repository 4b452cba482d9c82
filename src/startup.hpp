#pragma once
// Start-up and run: from the process start to the event loop, and how the run ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app.hpp"
#include "desktop/backend.hpp"
#include "host/hosting_config.hpp"
#include "host/ipc.hpp"
#include "program_identity.hpp"
#include "state.hpp"

namespace tesvar {

// Loads the environment file (../.env, else the first .env upward) and writes exactly the
// two "[env]" lines to standard error.
void load_environment(const std::filesystem::path& working_directory);

// The nine plugins, in the order they are registered and initialised.
std::vector<platform::Plugin> builtin_plugins();

// The program's command table: runs a recognised command (answering its request exactly once)
// and answers false for any other name.
bool dispatch_command(platform::App& app, const std::shared_ptr<AppState>& state, platform::CommandRequest request);

// The setup step: runs once on the event-loop thread after `main` exists.
Status setup(platform::App& app);

// A backend's factory of desktop services (every member filled).
using ServicesFactory = std::function<platform::DesktopServices(const platform::DesktopSettings&)>;

// Everything from the process start to the end of the event loop, on `backend` with the
// services `make_services` builds once the backend is up; answers the exit code.
int run(platform::Backend& backend, const ServicesFactory& make_services);

}  // namespace tesvar
