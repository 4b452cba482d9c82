/*
 * Loads the environment file into the process environment at start-up, and reports on standard
 * error which file was loaded and whether the OAuth client id is set.
 */
#include "environment.hpp"

#include <fmt/format.h>

#include "base/env_file.hpp"
#include "base/log.hpp"

namespace tesvar {

using namespace platform;

void load_environment(const std::filesystem::path& working_directory) {
    if (env_file_load(working_directory / ".." / ".env")) {
        stderr_write("[env] Loaded ../.env");
    } else {
        auto found = env_file_find_upward(working_directory);
        // When no file is found upward, the search's own error becomes the reason reported.
        Status loaded = found ? env_file_load(*found) : Status(fail(found.error()));
        if (loaded)
            stderr_write(fmt::format("[env] Loaded {}", found->string()));
        else
            stderr_write(fmt::format("[env] No .env file found ({}) — Google desktop OAuth sign-in will report "
                                     "not_configured until GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET are set.",
                                     loaded.error()));
    }
    // Only the variable's presence is written, never its value.
    stderr_write(env_var_read("GOOGLE_DESKTOP_OAUTH_CLIENT_ID") ? "[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is set"
                                                                : "[env] GOOGLE_DESKTOP_OAUTH_CLIENT_ID is NOT set");
}

}  // namespace tesvar
