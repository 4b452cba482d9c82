#pragma once
// The AI proxy client: the endpoint and the shared HTTP client, request bodies, system
// instructions and history, the streamed request, the one-shot request, and the prewarm.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_stream.hpp"
#include "commands.hpp"
#include "base/http.hpp"
#include "host/ipc.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "state.hpp"

namespace tesvar {

using Json = nlohmann::json;

inline constexpr std::string_view kUnusableHistoryQuestion = "Previous spoken question (transcript unavailable).";

// One earlier question and answer of the conversation.
using contract::QaPair;
using History = std::optional<std::vector<QaPair>>;  // none: no history

// ---- endpoint and client ------------------------------------------------------------------------

// AI_PROXY_URL when set (unchanged, even empty), else the built-in endpoint; read at every request.
std::string ai_proxy_url();

// Refuses to send the token or screenshots in the clear: plain http only to a loopback host.
Status check_ai_endpoint(const std::string& url);

// The limits of the shared client: connect 10 s, read 60 s (between chunks), pool idle 90 s.
platform::HttpClientOptions ai_client_limits();

// The one client every AI request shares; built on first use.
std::shared_ptr<platform::HttpClient> http_client();

// Builds the shared client anew with other limits at its next use (tests shorten them);
// requests already running keep the client they hold.
void http_client_replace(platform::HttpClientOptions limits);

// ---- request parts ------------------------------------------------------------------------------

// base, then a blank line and the mode text when given, then the user-context block when set.
Result<std::string> system_instruction(const AppState& state, std::string_view mode_text);

// User and model turns of the last 3 pairs, oldest first.
Json history_contents(const History& history);

Json text_part(std::string text);
Json user_turn(Json parts);  // {"role": "user", "parts": parts}

Json proxy_request_body(std::string_view op, Json parts, std::optional<std::string> system_instruction,
                        std::optional<std::string> session_id);

// ---- requests -----------------------------------------------------------------------------------

// Posts `body` with the bearer token and streams the answer; `deliver` gets each piece in order,
// on the calling task. With `stop`, a cancellation ends the request at once (closing its
// connection, delivering nothing more) with the outcome `stopped`.
platform::Task<AiStreamOutcome> stream_ai_request(std::string token, Json body, PieceSink deliver,
                                                  CancelHandle stop = nullptr);

// ---- one-shot requests and texts ----------------------------------------------------------------

// The body's `error` text when usable, else "AI request failed ({status})".
std::string ai_error_message(long status, const std::optional<Json>& body);

// One request answered by one JSON object; its `text`, or the empty text when there is none.
platform::Task<Result<std::string>> call_ai_text(std::string token, std::string op, Json parts,
                                                 std::optional<std::string> system_instruction,
                                                 std::optional<std::string> session_id);

// Sends a copy of the text as one message; a page that is gone is ignored.
void send_text_piece(platform::Channel& channel, std::string_view text);

using platform::format_elapsed;  // durations in log lines (platform/log.hpp)

// Opens the first pooled connection to the proxy (a HEAD request), once at start-up.
platform::Task<void> prewarm_ai_proxy();

}  // namespace tesvar
