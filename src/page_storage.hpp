#pragma once
// Removing what the page keeps in its web views' localStorage, files and all, so that nothing
// the page has already deleted stays readable there.
#include "commands.hpp"

namespace tesvar {

// Command `clear_local_storage`: removes every window's localStorage, in memory and on disk,
// and answers null once it is gone.
platform::Task<Result<Json>> clear_local_storage(CommandContext context);

}  // namespace tesvar
