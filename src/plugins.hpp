#pragma once
// The host plugins that have work to do when the application is built.
#include <memory>
#include <vector>

#include "host/app.hpp"
#include "host/single_instance.hpp"

namespace tesvar {

// Claims the one instance of this user before anything needs the display, so that a launch
// without one still hands over to the instance running: the claim, or none when another
// instance runs and has been told (this process then ends).
Result<std::unique_ptr<platform::SingleInstance>> claim_single_instance(const std::string& identifier);

// Logging, then the single-instance plugin, which serves later launches with the claim, in the
// order they start. The link opener, notifications, system information, stores, global
// shortcuts, dialogs and the updater are desktop services of the application, ready from its
// construction, with nothing to start.
std::vector<platform::Plugin> builtin_plugins(std::shared_ptr<platform::SingleInstance> claim);

}  // namespace tesvar
