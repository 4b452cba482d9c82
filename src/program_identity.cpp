#include "program_identity.hpp"

#include <cstdlib>
#include <string_view>

namespace tesvar {

platform::AppIdentity program_identity() {
    return platform::AppIdentity{"Tesvar", "tesvar", TESVAR_IDENTIFIER, TESVAR_VERSION, "tesvar_lib"};
}

platform::DesktopSettings desktop_settings() {
    const char* automation = std::getenv("TESVAR_AUTOMATION");
    return platform::DesktopSettings{
        .identity = program_identity(),
        .automation_window = "main",
        .dialog_parents = {"workspace", "main"},
        // Automation is for tests driving the real program; never on by default.
        .automation = automation && std::string_view(automation) == "1",
        .developer_extras = std::getenv("TESVAR_DEBUG") != nullptr,
    };
}

}  // namespace tesvar
