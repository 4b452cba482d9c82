/*
 * Runs three AI commands as coroutines. Each decodes its request with its contract decoder, gets
 * the auth token, the prompt catalog and, where used, a system instruction, then calls the proxy
 * through stream_ai_request or call_ai_text. The chat command forwards pieces to the caller's
 * event channel and may try a second time after an early failure. The suggestion and summary
 * commands make one request and, once decoding has passed, answer every later failure with a
 * {success: false} object rather than an error. parse_suggestion_list and summary_items_text are
 * the text helpers those two commands use to read a reply and to build a prompt.
 */
#include "ai_commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include "host/command_args.hpp"
#include "base/env_file.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "prompts.hpp"

namespace tesvar {

using namespace platform;
using namespace std::chrono_literals;

// ---- commands -----------------------------------------------------------------------------------

namespace {

// Tries of the chat request, the first one included, so there is at most one retry.
constexpr int kChatAttempts = 2;

// Braced lists stay out of the coroutines below: g++ 12 rejects them inside coroutine bodies.
Json text_parts(std::string text) { return Json::array({text_part(std::move(text))}); }

Json suggestions_result(bool success, Json suggestions) {
    return Json{{"success", success}, {"suggestions", std::move(suggestions)}};
}

// A failure puts the text under "error" instead of "summary", which gives the {success: false,
// error} shape.
Json summary_result(bool success, std::string text) {
    return Json{{"success", success}, {success ? "summary" : "error", std::move(text)}};
}

// The question is cut to 200 characters and the answer to 400, so the prompt stays bounded
// whatever the session holds.
std::string suggestions_prompt(const PromptCatalog& catalog, std::string_view question, std::string_view answer) {
    return fill_template(catalog.tasks.suggestions, {{"question", take_chars(question, 200)}, {"answer", take_chars(answer, 400)}});
}

// 500 ms doubled per attempt: attempt 0 waits 500 ms and attempt 1 waits 1000 ms; attempts of 64
// or more get no delay. With two attempts, only attempt 0 reaches the sleep.
std::chrono::milliseconds retry_delay(int attempt) {
    return attempt < 64 ? std::chrono::milliseconds(500ll << attempt) : std::chrono::milliseconds(0);
}

}  // namespace

Task<Result<Json>> gemini_chat_stream(CommandContext context) {
    auto args = contract::gemini_chat_stream::decode(context.request);
    if (!args) co_return fail(args.error());

    auto token = context.state->require_auth_token();
    if (!token) co_return fail(token.error());
    auto catalog = prompt_catalog();
    if (!catalog) co_return fail(catalog.error());
    auto instruction = system_instruction(*context.state, (*catalog)->system.chat);
    if (!instruction) co_return fail(instruction.error());

    std::string last_error;
    for (int attempt = 0; attempt < kChatAttempts; ++attempt) {
        // Rebuilt on each attempt because the previous attempt moved its contents into the request
        // body.
        Json contents = history_contents(args->recent_context);
        contents.push_back(user_turn(text_parts(args->message)));
        bool received_text = false;
        // Pieces go to the on_event channel as they arrive; received_text records that the caller
        // has already seen part of an answer.
        auto outcome = co_await stream_ai_request(*token, proxy_request_body("chat", std::move(contents), *instruction, std::nullopt),
                                                  [&](std::string_view piece) {
                                                      received_text = true;
                                                      send_text_piece(*args->on_event, piece);
                                                  });
        if (outcome.succeeded()) co_return Json(std::move(outcome.text));
        last_error = std::move(outcome.text);
        // No retry after a rate limit, which a second request would likely meet too, or once
        // pieces were delivered, because a retry would send its text again after them.
        if (is_rate_limited(last_error) || received_text || attempt == kChatAttempts - 1) break;
        co_await context.app.runtime().sleep_for(retry_delay(attempt));
    }
    co_return fail(last_error);
}

namespace {

// The search restarts at the erase point, so a needle that the removal itself joins together is
// removed as well.
void remove_all(std::string& text, std::string_view needle) {
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) text.erase(at, needle.size());
}

// Commas whose next character that is not white space closes a list or an object.
std::string without_trailing_commas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') {
            const size_t next = skip_white_space(text, i + 1);
            if (next < text.size() && (text[next] == ']' || text[next] == '}')) continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

Json parse_suggestion_list(std::string_view reply) {
    std::string cleaned(reply);
    // The tagged fence goes first; removing bare fences first would leave the word json behind in
    // the text.
    remove_all(cleaned, "```json");
    remove_all(cleaned, "```");
    std::string text(text_trim(cleaned));

    const size_t brace = text.find('{');
    const size_t bracket = text.find('[');
    if (brace != std::string::npos || bracket != std::string::npos) {
        // Whichever of '[' or '{' comes first picks the container. For 'Here: ["a","b"] ok' the
        // text from the bracket to the last ']' is kept; the slice is taken only when that closer
        // lies after the opener.
        const bool list = bracket != std::string::npos && (brace == std::string::npos || bracket < brace);
        const size_t open = list ? bracket : brace;
        const size_t close = text.rfind(list ? ']' : '}');
        if (close != std::string::npos && close > open) text = text.substr(open, close - open + 1);
    }

    auto parsed = json_parse(text);
    // The lenient second parse runs only when the strict one fails.
    if (!parsed) parsed = json_parse(without_trailing_commas(text));
    Json suggestions = Json::array();
    // Only an array counts, so a reply whose first container is an object gives the empty list;
    // the first four elements are kept whatever their JSON type.
    if (parsed && parsed->is_array())
        for (size_t i = 0; i < parsed->size() && i < 4; ++i) suggestions.push_back((*parsed)[i]);
    return suggestions;
}

Task<Result<Json>> generate_suggestions(CommandContext context) {
    auto args = contract::generate_suggestions::decode(context.request);
    if (!args) co_return fail(args.error());
    // A missing token is answered with this object without a log line, unlike the catalog and
    // request failures below.
    const auto unsuccessful = suggestions_result(false, Json::array());

    auto token = context.state->require_auth_token();
    if (!token) co_return unsuccessful;
    auto catalog = prompt_catalog();
    if (!catalog) {
        log_error(kAiTarget, "[ai] Error generating suggestions: {}", catalog.error());
        co_return unsuccessful;
    }
    // Suggestions are sent with neither a system instruction nor a session id.
    auto reply = co_await call_ai_text(*token, "suggestions", text_parts(suggestions_prompt(**catalog, args->question, args->answer)),
                                       std::nullopt, std::nullopt);
    if (!reply) {
        log_error(kAiTarget, "[ai] Error generating suggestions: {}", reply.error());
        co_return unsuccessful;
    }
    co_return suggestions_result(true, parse_suggestion_list(*reply));
}

std::string summary_items_text(const std::vector<Json>& items) {
    // Empty text for a non-object item, a missing key or a value that is not a string.
    const auto text_of = [](const Json& item, const char* key) -> std::string {
        if (!item.is_object()) return {};
        const auto it = item.find(key);
        return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string joined;
    size_t number = 0;
    for (const auto& item : items) {
        const std::string type = text_of(item, "type");
        std::string question = text_of(item, "question");
        if (question.empty()) question = type;
        const std::string answer = take_chars(text_of(item, "answer"), 16'000);
        if (number > 0) joined += "\n\n";
        // For [{type:"code", question:"Q1", answer:"A1"}, {type:"chat"}] this gives "1. Type: code
        // Q: Q1\nA: A1\n\n2. Type: chat Q: chat\nA: ".
        joined += fmt::format("{}. Type: {} Q: {}\nA: {}", ++number, type, question, answer);
    }
    return joined;
}

namespace {

std::string summary_prompt(const PromptCatalog& catalog, const std::vector<Json>& items) {
    return fill_template(catalog.tasks.session_summary, {{"items", summary_items_text(items)}});
}

}  // namespace

Task<Result<Json>> generate_session_summary(CommandContext context) {
    auto args = contract::generate_session_summary::decode(context.request);
    if (!args) co_return fail(args.error());
    auto token = context.state->require_auth_token();
    if (!token) co_return summary_result(false, token.error());
    // The empty mode text leaves only the base text and the user-context block.
    auto instruction = system_instruction(*context.state, "");
    if (!instruction) co_return summary_result(false, instruction.error());
    auto catalog = prompt_catalog();
    if (!catalog) co_return summary_result(false, catalog.error());
    auto reply = co_await call_ai_text(*token, "summary", text_parts(summary_prompt(**catalog, args->items)), std::move(*instruction),
                                       std::move(args->session_id));
    if (!reply) co_return summary_result(false, reply.error());
    co_return summary_result(true, std::move(*reply));
}

}  // namespace tesvar
