#pragma once
// Assist: a question answered from reference evidence the page gathers, optionally with a fresh
// capture of the screen or as a research answer, streamed piece by piece and stoppable by its
// id; and the user's AI context that every system instruction carries.
#include <string>
#include <string_view>

#include "commands.hpp"
#include "host/command_args.hpp"

namespace tesvar {

struct AssistRequest {
    std::string id;               // at most 100 bytes; the answer's key in the registry
    std::string question;         // at most 2,000 characters
    std::string evidence;         // at most 16,000 characters
    bool include_screen = false;  // `includeScreen`
    bool research = false;
    std::string output_language;  // `outputLanguage`, at most 80 bytes
};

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

namespace tesvar::platform {

// An object with the six keys (others ignored), or a list of the six values in their order.
template <>
struct ArgDecoder<AssistRequest> {
    static Result<AssistRequest> decode(const Json& value);
};

}  // namespace tesvar::platform
