#pragma once
// Environment file loading: KEY=value lines added to the process environment
// without overwriting variables that are already set.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tesvar::platform {

using EnvAssign = std::function<void(const std::string& key, const std::string& value)>;

// The lines of an environment file's text, each KEY=value handed to `assign` in order; stops at
// the first line that does not parse, naming `file_name` and the line number only.
Status env_text_parse(std::string_view text, std::string_view file_name, const EnvAssign& assign);

// Loads one file. Variables from lines before a parse error stay set. A parse error names
// the file and the line number only, never the line's text (it may hold a secret).
Status env_file_load(const std::filesystem::path& path);

// Walks up from `start` (itself first) for the first entry named ".env" that is not a folder.
// Missing entries and folders are passed over; any other error ends the walk; the root without
// a find gives "path not found".
Result<std::filesystem::path> env_file_find_upward(const std::filesystem::path& start);

// The variable as text, or an error when unset or not valid UTF-8.
Result<std::string> env_var_read(const std::string& name);

}  // namespace tesvar::platform
