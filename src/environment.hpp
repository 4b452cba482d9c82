#pragma once
// The environment file: its variables join the process environment before anything reads it.
#include <filesystem>

namespace tesvar {

// Loads ../.env, else the first .env upward from `working_directory`, and writes exactly the
// two "[env]" lines to standard error (the OAuth client id's value never appears).
void load_environment(const std::filesystem::path& working_directory);

}  // namespace tesvar
