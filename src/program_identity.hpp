#pragma once
// Who the program is, and what it tells the desktop below it at start.
#include "desktop/identity.hpp"

namespace tesvar {

// Its names, identifier and the version CMakeLists.txt gives the build.
platform::AppIdentity program_identity();

// The identity, the windows an automation session and a file dialog use, and the debugging
// switches of the environment (read when called: after the environment file is loaded).
platform::DesktopSettings desktop_settings();

}  // namespace tesvar
