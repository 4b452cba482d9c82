#pragma once
// The host plugins that have work to do when the application is built.
#include <vector>

#include "host/app.hpp"

namespace tesvar {

// Logging, then the single-instance claim, in the order they start. The link opener,
// notifications, system information, stores, global shortcuts, dialogs and the updater are
// desktop services of the application, ready from its construction, with nothing to start.
std::vector<platform::Plugin> builtin_plugins();

}  // namespace tesvar
