#pragma once
// The setup step: runs once on the event-loop thread after `main` exists.
#include <filesystem>
#include <memory>
#include <vector>

#include "host/app.hpp"
#include "state.hpp"

namespace tesvar {

// Removes the screenshots of an earlier run, restores and reveals `main`, registers the global
// shortcuts (their handlers share `state`) and starts the AI proxy prewarm. Fails only when no
// store can be opened at all.
Status setup(platform::App& app, const std::shared_ptr<AppState>& state);

// Removes the lower-case .png files among the screenshots folder's `entries` (the first step of
// setup), logging each one that stays; entries that could not be read are passed over.
void remove_orphaned_captures(const std::vector<Result<std::filesystem::path>>& entries);

}  // namespace tesvar
