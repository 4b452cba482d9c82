#pragma once
// The setup step: runs once on the event-loop thread after `main` exists.
#include <memory>

#include "host/app.hpp"
#include "state.hpp"

namespace tesvar {

// Removes the screenshots of an earlier run, restores and reveals `main`, registers the global
// shortcuts (their handlers share `state`) and starts the AI proxy prewarm. Fails only when no
// store can be opened at all.
Status setup(platform::App& app, const std::shared_ptr<AppState>& state);

}  // namespace tesvar
