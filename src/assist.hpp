#pragma once
// Assist: a question answered from reference evidence the page gathers, optionally with a fresh
// capture of the screen or as a research answer, streamed piece by piece and stoppable by its
// id; and the user's AI context that every system instruction carries.
#include <string>
#include <string_view>

#include "commands.hpp"

namespace tesvar {

// The answer's id (at most 100 bytes, its key in the registry), the question (at most 2,000
// characters), the evidence (at most 16,000), whether to include the screen, whether to research,
// and the language of the answer (at most 80 bytes).
using contract::AssistRequest;

inline constexpr std::string_view kAssistLimitExceeded = "Assistance request exceeds the supported limit.";
inline constexpr std::string_view kAnotherAnswerRunning = "Another answer is still running.";
inline constexpr std::string_view kAnswerStopped = "Answer stopped.";

// The instruction that follows the system instruction of every Assist request.
std::string assist_instruction(std::string_view system_instruction, std::string_view output_language);

// assist_stream {request, onEvent}: the whole answer text; "Answer stopped." (an error) when
// cancelled by its id or by signing out.
platform::Task<Result<Json>> assist_stream(CommandContext context);
// cancel_answer {id}: stops that Assist answer; null.
Result<Json> cancel_answer(CommandContext& context);
// clear_user_context: {"success": true}.
Result<Json> clear_user_context(CommandContext& context);

}  // namespace tesvar
