#pragma once
// Saving a text export where the user picks.
#include <string>
#include <string_view>

#include "commands.hpp"

namespace tesvar {

inline constexpr size_t kExportLimitBytes = 10'485'760;

// The letters, digits, `-`, `.` and `_` of `filename`, in order, at most 120 of them.
std::string clean_export_filename(std::string_view filename);

// Command `save_text_export` {filename, text}: asks where to save and writes the text; null.
platform::Task<Result<Json>> save_text_export(CommandContext context);

}  // namespace tesvar
