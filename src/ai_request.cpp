/*
 * Builds and sends the requests to the AI proxy. Each request reads the proxy URL again, passes it
 * through check_ai_endpoint, takes the process-wide client from http_client and posts a JSON body
 * with a bearer token through proxy_post. stream_ai_request feeds the response chunks to an
 * AiStreamParser and lets decide_stream_outcome judge how the stream ended, while call_ai_text
 * reads a single JSON reply; both turn a non-2xx status into text through ai_error_message. The
 * shared client sits behind a mutex, is built on first use and is dropped by http_client_replace,
 * so the next call builds it with the new limits.
 */
#include "ai_request.hpp"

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

// ---- endpoint and client ------------------------------------------------------------------------

std::string ai_proxy_url() {
    auto configured = env_var_read("AI_PROXY_URL");
    return configured ? *configured : std::string(TESVAR_AI_PROXY_URL);
}

Status check_ai_endpoint(const std::string& url) {
    auto parsed = http_url_parse(url);
    if (!parsed) return {};  // the HTTP layer reports the URL error without sending anything
    if (parsed->scheme == "http" && !http_host_is_loopback(parsed->host))
        return fail(fmt::format("Refusing to send an AI request over unencrypted http to {}: AI_PROXY_URL must use https "
                                "(plain http is allowed only for 127.0.0.1, ::1 and localhost)",
                                parsed->host));
    return {};
}

HttpClientOptions ai_client_limits() { return HttpClientOptions{.connect_timeout = 10s, .read_timeout = 60s, .pool_idle_timeout = 90s}; }

namespace {

// limits and client are read and written only under mutex; limits seeds the next build of client.
struct SharedClient {
    std::mutex mutex;
    HttpClientOptions limits = ai_client_limits();
    std::shared_ptr<HttpClient> client;
};

// Never destroyed: requests still running at exit must not resume on a runtime that is gone.
SharedClient& shared_client() {
    static SharedClient& shared = *new SharedClient;
    return shared;
}

}  // namespace

std::shared_ptr<HttpClient> http_client() {
    auto& shared = shared_client();
    std::lock_guard lock(shared.mutex);
    // Building under the lock makes concurrent first callers share one client. When the build with
    // the limits fails, a default client is stored, so the failure is logged once until the next
    // replace.
    if (!shared.client) {
        auto built = http_client_build(shared.limits);
        if (built) {
            shared.client = std::move(*built);
        } else {
            log_error(kAiTarget, "[ai] Falling back to default HTTP client: {}", built.error());
            shared.client = http_client_new();
        }
    }
    // The returned copy keeps the client alive for its holder even after a replace drops the
    // stored one.
    return shared.client;
}

void http_client_replace(HttpClientOptions limits) {
    auto& shared = shared_client();
    // Declared outside the braces so that, when this was the last reference, the old client is
    // destroyed at the function's end, after the lock is released.
    std::shared_ptr<HttpClient> previous;
    {
        std::lock_guard lock(shared.mutex);
        shared.limits = limits;
        previous = std::exchange(shared.client, nullptr);  // released after the lock: its thread is joined
    }
}

// ---- request parts ------------------------------------------------------------------------------

Result<std::string> system_instruction(const AppState& state, std::string_view mode_text) {
    auto catalog = prompt_catalog();
    if (!catalog) return fail(catalog.error());
    std::string text;
    text.reserve(1024);
    text += (*catalog)->system.base;
    if (!mode_text.empty()) {
        text += "\n\n";
        text += mode_text;
    }
    // Read once into a local. Only text that is not blank after trimming adds the block: base "B",
    // mode "M" and context " C " give "B\n\nM\n\n" + prefix + "\nC".
    const auto context = state.user_context.get();
    if (context) {
        const auto trimmed = text_trim(*context);
        if (!trimmed.empty()) {
            text += "\n\n";
            text += (*catalog)->system.user_context_prefix;
            text += "\n";
            text += trimmed;
        }
    }
    return text;
}

Json text_part(std::string text) { return Json{{"text", std::move(text)}}; }

Json user_turn(Json parts) { return Json{{"role", "user"}, {"parts", std::move(parts)}}; }

Json history_contents(const History& history) {
    Json turns = Json::array();
    if (!history) return turns;
    // Keeps the last three pairs: with 5 pairs, first is 2 and pairs 2 to 4 are sent.
    const size_t first = history->size() > 3 ? history->size() - 3 : 0;
    for (size_t i = first; i < history->size(); ++i) {
        const auto& pair = (*history)[i];
        const auto question = text_trim(pair.question);
        // A blank question or "voice question" in any ASCII case is replaced by
        // kUnusableHistoryQuestion, so a user turn still comes before every model answer; the
        // answer is sent untrimmed.
        const bool unusable = question.empty() || ascii_lower(question) == "voice question";
        turns.push_back(user_turn(Json::array({text_part(unusable ? std::string(kUnusableHistoryQuestion) : std::string(question))})));
        turns.push_back(Json{{"role", "model"}, {"parts", Json::array({text_part(pair.answer)})}});
    }
    return turns;
}

Json proxy_request_body(std::string_view op, Json parts, std::optional<std::string> system_instruction,
                        std::optional<std::string> session_id) {
    Json body = Json::object();
    body["op"] = op;
    body["parts"] = std::move(parts);
    // Absent optionals leave their member out instead of sending null.
    if (system_instruction) body["systemInstruction"] = std::move(*system_instruction);
    if (session_id) body["sessionId"] = std::move(*session_id);
    return body;
}

namespace {

bool success_status(long status) { return status >= 200 && status <= 299; }

// The error reply's JSON, when it has any.
Task<std::optional<Json>> error_body(HttpResponse& response) {
    auto body = co_await http_response_json(response);
    // A body that is unreadable or not JSON gives nullopt, which ai_error_message turns into the
    // generic status text.
    if (!body) co_return std::nullopt;
    co_return std::move(*body);
}

HttpRequest proxy_post(const std::string& url, const std::string& token, const Json& body) {
    auto request = http_request("POST", url);
    http_bearer_auth(request, token);
    http_json_body(request, body);
    return request;
}

}  // namespace

Task<AiStreamOutcome> stream_ai_request(std::string token, Json body, PieceSink deliver, CancelHandle stop) {
    const AiStreamOutcome stopped{AiStreamEnd::stopped, {}};
    const auto failed = [](std::string text) { return AiStreamOutcome{AiStreamEnd::failed, std::move(text)}; };

    // Without a handle nothing ever counts as stopped.
    const auto stopped_now = [&stop] { return stop && stop->cancelled(); };
    if (stopped_now()) co_return stopped;
    const std::string url = ai_proxy_url();
    if (auto allowed = check_ai_endpoint(url); !allowed) co_return failed(allowed.error());
    auto client = http_client();
    auto request = proxy_post(url, token, body);
    request.cancel = stop;

    auto response = co_await client->send(std::move(request));
    // Cancellation is checked after every await and before any error, so a request cancelled
    // mid-send reports stopped and not the failure the cancel caused.
    if (stopped_now()) co_return stopped;
    if (!response) co_return failed(response.error());
    if (!success_status((*response)->status())) {
        const auto reply = co_await error_body(**response);
        if (stopped_now()) co_return stopped;
        co_return failed(ai_error_message((*response)->status(), reply));
    }

    // With a handle, a wrapper drops every piece that arrives after cancellation. It captures
    // locals by reference, which holds because the parser that calls it lives in this frame.
    PieceSink guarded = stop ? PieceSink([&stopped_now, &deliver](std::string_view piece) {
        if (!stopped_now()) deliver(piece);
    })
                             : deliver;
    AiStreamParser parser(guarded);
    while (true) {
        auto chunk = co_await (*response)->next_chunk();
        if (stopped_now()) co_return stopped;
        if (!chunk) co_return failed(chunk.error());
        // An empty chunk marks the end of the body.
        if (chunk->empty()) break;
        parser.feed(*chunk);
    }
    // Reads any last event that lacks its closing blank line before the outcome is decided.
    parser.finish();
    co_return decide_stream_outcome(parser, guarded);
}

// ---- one-shot requests and texts ----------------------------------------------------------------

std::string ai_error_message(long status, const std::optional<Json>& body) {
    if (body && body->is_object()) {
        const auto error = body->find("error");
        // A blank or whitespace-only error text is ignored: {"error":"  "} with status 502 gives
        // "AI request failed (502)".
        if (error != body->end() && error->is_string() && !text_trim(error->get_ref<const std::string&>()).empty())
            return error->get<std::string>();
    }
    return fmt::format("AI request failed ({})", status);
}

Task<Result<std::string>> call_ai_text(std::string token, std::string op, Json parts,
                                       std::optional<std::string> system_instruction, std::optional<std::string> session_id) {
    const auto body = proxy_request_body(op, std::move(parts), std::move(system_instruction), std::move(session_id));
    const std::string url = ai_proxy_url();
    if (auto allowed = check_ai_endpoint(url); !allowed) co_return fail(allowed.error());
    auto client = http_client();
    // Unlike the stream, this one-shot send carries no cancel handle.
    auto response = co_await client->send(proxy_post(url, token, body));
    if (!response) co_return fail(response.error());
    if (!success_status((*response)->status())) {
        const auto reply = co_await error_body(**response);
        co_return fail(ai_error_message((*response)->status(), reply));
    }
    auto reply = co_await http_response_json(**response);
    if (!reply) co_return fail(reply.error());
    if (reply->is_object())
        if (const auto text = reply->find("text"); text != reply->end() && text->is_string()) co_return text->get<std::string>();
    co_return std::string();
}

void send_text_piece(Channel& channel, std::string_view text) { (void)channel.send(Json(std::string(text))); }

Task<void> prewarm_ai_proxy() {
    const auto started = std::chrono::steady_clock::now();
    const std::string url = ai_proxy_url();
    if (auto allowed = check_ai_endpoint(url); !allowed) {
        log_debug(kAiTarget, "[ai] Proxy prewarm skipped: {}", allowed.error());
        co_return;
    }
    auto client = http_client();
    // The HEAD request carries no token, and any HTTP status counts as prewarmed; only a transport
    // failure or a refused endpoint is logged as skipped.
    auto response = co_await client->send(http_request("HEAD", url));
    if (!response) {
        log_debug(kAiTarget, "[ai] Proxy prewarm skipped: {}", response.error());
        co_return;
    }
    log_info(kAiTarget, "[ai] Proxy connection prewarmed in {}", format_elapsed(std::chrono::steady_clock::now() - started));
    // A HEAD reply has no body; letting the exchange end hands its connection back to the pool.
    (void)co_await http_response_bytes(**response);
}

}  // namespace tesvar
