#pragma once
// The analysis of the queued screenshots: one image request whose answer streams to the page
// as app-wide events; the screenshots leave the queue only when an answer came.
#include <string_view>

#include "commands.hpp"

namespace tesvar {

// The failure text of an answer that came back without any text.
inline constexpr std::string_view kEmptyAnalysis = "The AI returned an empty answer.";

// process_screenshots {recentContext, sessionId}: {success, reason}. Only one runs at a time.
platform::Task<Result<Json>> process_screenshots(CommandContext context);

}  // namespace tesvar
