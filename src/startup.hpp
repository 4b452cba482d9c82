#pragma once
// Start-up and run: from the process start to the event loop, and how the run ends.
#include <functional>

#include "desktop/backend.hpp"
#include "desktop/services.hpp"

namespace tesvar {

// A backend's factory of desktop services (every member filled).
using ServicesFactory = std::function<platform::DesktopServices(const platform::DesktopSettings&)>;

// Everything from the process start to the end of the event loop, on `backend` with the
// services `make_services` builds once the backend is up; answers the exit code.
int run(platform::Backend& backend, const ServicesFactory& make_services);

}  // namespace tesvar
