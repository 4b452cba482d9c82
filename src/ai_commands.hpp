#pragma once
// The answer commands built on the AI proxy client: the chat stream, the follow-up
// suggestions and the session summary.
#include <string_view>

#include "ai_request.hpp"
#include "commands.hpp"

namespace tesvar {

// gemini_chat_stream {message, recentContext, onEvent}: the whole answer text.
platform::Task<Result<Json>> gemini_chat_stream(CommandContext context);
// generate_suggestions {question, answer}: {success, suggestions}.
platform::Task<Result<Json>> generate_suggestions(CommandContext context);
// generate_session_summary {sessionId, items}: {success, summary} or {success: false, error}.
platform::Task<Result<Json>> generate_session_summary(CommandContext context);

// The suggestion list inside an AI reply (code fences, prose and trailing commas tolerated),
// at most 4 elements; empty when there is no list.
Json parse_suggestion_list(std::string_view reply);

// The numbered entries of the summary prompt, one blank line apart.
std::string summary_items_text(const std::vector<Json>& items);

}  // namespace tesvar
