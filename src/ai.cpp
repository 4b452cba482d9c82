/*
 * Builds requests for an AI proxy, sends them over one shared HTTP client and turns the replies
 * into command results: a chat answer streamed piece by piece, a list of follow-up suggestions and
 * a session summary. Each command reads its arguments, assembles the system instruction, history
 * turns and body with the request-part helpers, then goes through stream_ai_request or
 * call_ai_text, both of which check the endpoint and take the client from http_client. Streamed
 * bytes pass through AiStreamParser (feed per chunk, finish once at the end), and
 * decide_stream_outcome classifies the result. The client and its limits are process-wide state
 * behind a mutex; http_client_replace drops the client so the next request builds a new one.
 */
#include "ai.hpp"

#include <mutex>

#include <fmt/format.h>

#include "platform/command_args.hpp"
#include "platform/env_file.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "prompts.hpp"

namespace tesvar {

using namespace platform;
using namespace std::chrono_literals;

// ---- endpoint and client ------------------------------------------------------------------------

std::string ai_proxy_url() {
    // The variable is read on every call, so a changed AI_PROXY_URL applies from the next request
    // on; the compiled-in default is used only when it is unset.
    auto configured = env_var_read("AI_PROXY_URL");
    return configured ? *configured : std::string(TESVAR_AI_PROXY_URL);
}

// Only plain http to a host that is not loopback is refused; every other scheme passes this check
// untouched.
Status check_ai_endpoint(const std::string& url) {
    auto parsed = http_url_parse(url);
    if (!parsed) return {};  // the HTTP layer reports the URL error without sending anything
    if (parsed->scheme == "http" && !http_host_is_loopback(parsed->host))
        return fail(fmt::format("Refusing to send an AI request over unencrypted http to {}: AI_PROXY_URL must use https "
                                "(plain http is allowed only for 127.0.0.1, ::1 and localhost)",
                                parsed->host));
    return {};
}

// Starting limits of the shared client; http_client_replace can swap them for later builds.
HttpClientOptions ai_client_limits() { return HttpClientOptions{.connect_timeout = 10s, .read_timeout = 60s, .pool_idle_timeout = 90s}; }

namespace {

// The limits are those for the next build; the client is built lazily and reset to null on
// replace.
struct SharedClient {
    std::mutex mutex;
    HttpClientOptions limits = ai_client_limits();
    std::shared_ptr<HttpClient> client;
};

// Never destroyed: requests still running at exit must not resume on a runtime that is gone.
SharedClient& shared_client() {
    // The first call constructs the object, and concurrent first calls are serialized by the rules
    // for function-local statics.
    static SharedClient& shared = *new SharedClient;
    return shared;
}

}  // namespace

std::shared_ptr<HttpClient> http_client() {
    auto& shared = shared_client();
    std::lock_guard lock(shared.mutex);
    // Built on the first call and again after each replace; a failed build is logged and falls
    // back to the default client instead of failing the request.
    if (!shared.client) {
        auto built = http_client_build(shared.limits);
        if (built) {
            shared.client = std::move(*built);
        } else {
            log_error(kAiTarget, "[ai] Falling back to default HTTP client: {}", built.error());
            shared.client = http_client_new();
        }
    }
    // Callers get a shared copy, so requests already running keep their client alive after a
    // replace.
    return shared.client;
}

// The new limits apply only from the next http_client call; holders of the previous client keep
// using it until they let go of it.
void http_client_replace(HttpClientOptions limits) {
    auto& shared = shared_client();
    std::shared_ptr<HttpClient> previous;
    {
        std::lock_guard lock(shared.mutex);
        shared.limits = limits;
        previous = std::exchange(shared.client, nullptr);  // released after the lock: its thread is joined
    }
}

// ---- request parts ------------------------------------------------------------------------------

Result<std::string> system_instruction(const AppState& state, std::string_view mode_text) {
    // The parts are joined in a fixed order: base text, a blank line and the mode text when it is
    // not empty, then a blank line, the context prefix, a newline and the user context when it is
    // not blank after trimming. For example base "B", mode "M" and context "  C " give
    // "B\n\nM\n\n<prefix>\nC".
    auto catalog = prompt_catalog();
    if (!catalog) return fail(catalog.error());
    std::string text;
    text.reserve(1024);
    text += (*catalog)->system.base;
    if (!mode_text.empty()) {
        text += "\n\n";
        text += mode_text;
    }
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

namespace {

constexpr std::string_view kRecentContext = "recentContext";

// Accepts a pair written either as an object with question and answer fields or as a two-element
// array [question, answer]; any other shape is a type error.
Result<QaPair> read_pair(const Json& value) {
    if (value.is_object()) {
        auto question = record_field<std::string>(value, "question");
        if (!question) return fail(question.error());
        auto answer = record_field<std::string>(value, "answer");
        if (!answer) return fail(answer.error());
        return QaPair{std::move(*question), std::move(*answer)};
    }
    if (value.is_array()) {
        // The length is checked before indexing, so [q] or [q, a, x] fail instead of reading past
        // the elements.
        if (value.size() != 2) return fail(fmt::format("invalid length {}, expected struct QaPair with 2 elements", value.size()));
        auto question = ArgDecoder<std::string>::decode(value[0]);
        if (!question) return fail(question.error());
        auto answer = ArgDecoder<std::string>::decode(value[1]);
        if (!answer) return fail(answer.error());
        return QaPair{std::move(*question), std::move(*answer)};
    }
    return fail(type_error_text(value, "struct QaPair"));
}

}  // namespace

// A missing or non-object argument set, an absent key or null all mean no history; a present list
// yields an engaged History even when empty. One bad element fails the whole argument, and the
// message names the key and the command.
Result<History> read_recent_context(const CommandRequest& request) {
    const auto invalid = [&](std::string_view reason) { return fail(invalid_args_text(kRecentContext, request.name, reason)); };
    if (!request.args.is_object()) return History{};
    const auto it = request.args.find(kRecentContext);
    if (it == request.args.end() || it->is_null()) return History{};
    if (!it->is_array()) return invalid(type_error_text(*it, "a sequence"));
    std::vector<QaPair> pairs;
    pairs.reserve(it->size());
    for (const auto& element : *it) {
        auto pair = read_pair(element);
        if (!pair) return invalid(pair.error());
        pairs.push_back(std::move(*pair));
    }
    return History(std::move(pairs));
}

Json text_part(std::string text) { return Json{{"text", std::move(text)}}; }

Json user_turn(Json parts) { return Json{{"role", "user"}, {"parts", std::move(parts)}}; }

// Only the last three pairs are sent, oldest first, each as a user turn followed by a model turn:
// with five pairs, first is 2 and pairs 2, 3 and 4 give six turns.
Json history_contents(const History& history) {
    Json turns = Json::array();
    if (!history) return turns;
    const size_t first = history->size() > 3 ? history->size() - 3 : 0;
    for (size_t i = first; i < history->size(); ++i) {
        const auto& pair = (*history)[i];
        const auto question = text_trim(pair.question);
        // A blank question or "voice question" in any ASCII case is sent as
        // kUnusableHistoryQuestion, while its answer is kept as it is.
        const bool unusable = question.empty() || ascii_lower(question) == "voice question";
        turns.push_back(user_turn(Json::array({text_part(unusable ? std::string(kUnusableHistoryQuestion) : std::string(question))})));
        turns.push_back(Json{{"role", "model"}, {"parts", Json::array({text_part(pair.answer)})}});
    }
    return turns;
}

// Absent optional fields are left out of the body entirely rather than sent as null.
Json proxy_request_body(std::string_view op, Json parts, std::optional<std::string> system_instruction,
                        std::optional<std::string> session_id) {
    Json body = Json::object();
    body["op"] = op;
    body["parts"] = std::move(parts);
    if (system_instruction) body["systemInstruction"] = std::move(*system_instruction);
    if (session_id) body["sessionId"] = std::move(*session_id);
    return body;
}

// ---- streamed answers ---------------------------------------------------------------------------

namespace {

// One to three bytes are enough because the only caller passes four-hex-digit escapes with the
// surrogate range already refused, so codes stay below 0x10000. For example 0xE9 becomes C3 A9.
void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The common event `{"t":"..."}` (compact, as the proxy writes it) read without building a JSON
// value. Answers false whenever the text is anything else (spaces, other keys, surrogate
// escapes, bad syntax); the full parser then decides, so both paths agree on every input.
bool read_piece_fast(std::string_view json, std::string& piece) {
    constexpr std::string_view kOpen = "{\"t\":\"";
    // The shortest accepted text is {"t":""}, eight bytes, whose piece is empty.
    if (json.size() < kOpen.size() + 2 || !json.starts_with(kOpen) || !json.ends_with("\"}")) return false;
    const std::string_view text = json.substr(kOpen.size(), json.size() - kOpen.size() - 2);
    piece.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t plain = i;
        // Runs of ordinary bytes, including UTF-8 bytes at 0x80 and above, are copied in one
        // append instead of byte by byte.
        while (plain < text.size() && text[plain] != '"' && text[plain] != '\\' &&
               static_cast<unsigned char>(text[plain]) >= 0x20)
            ++plain;
        piece.append(text.data() + i, plain - i);
        if (plain == text.size()) break;
        // An unescaped quote means the string closed before the final "}, as in {"t":"a","x":"b"};
        // that text, a raw control byte or a backslash at the very end goes to the full parser.
        if (text[plain] != '\\' || plain + 1 >= text.size()) return false;  // a quote or a control character
        const char escaped = text[plain + 1];
        i = plain + 2;
        switch (escaped) {
            case '"': piece.push_back('"'); break;
            case '\\': piece.push_back('\\'); break;
            case '/': piece.push_back('/'); break;
            case 'b': piece.push_back('\b'); break;
            case 'f': piece.push_back('\f'); break;
            case 'n': piece.push_back('\n'); break;
            case 'r': piece.push_back('\r'); break;
            case 't': piece.push_back('\t'); break;
            case 'u': {
                if (i + 4 > text.size()) return false;
                uint32_t code = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const char h = text[i + k];
                    code <<= 4;
                    if (h >= '0' && h <= '9') code |= static_cast<uint32_t>(h - '0');
                    else if (h >= 'a' && h <= 'f') code |= static_cast<uint32_t>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') code |= static_cast<uint32_t>(h - 'A' + 10);
                    else return false;
                }
                // Surrogate halves need pairing, which only the full parser does, so these escapes
                // fall back.
                if (code >= 0xD800 && code <= 0xDFFF) return false;
                append_utf8(piece, code);
                i += 4;
                break;
            }
            default: return false;
        }
    }
    return true;
}

}  // namespace

void parse_stream_line(std::string_view event_text, std::string& answer, std::optional<std::string>& remembered_error,
                       const PieceSink& deliver) {
    const auto line = text_trim(event_text);
    // Text without the data: field is ignored, along with an empty payload and the [DONE] sentinel
    // below.
    if (!line.starts_with("data:")) return;
    const auto payload = text_trim(line.substr(5));
    if (payload.empty() || payload == "[DONE]") return;

    // One buffer per thread is reused for every event, so the sink may read the piece only during
    // its call; the next event on this thread overwrites it.
    thread_local std::string piece;
    if (read_piece_fast(payload, piece)) {
        // Empty pieces are dropped without calling the sink, matching the check on the slow path.
        if (piece.empty()) return;
        answer += piece;
        deliver(piece);
        return;
    }
    auto value = json_parse(payload);
    // Payloads that are not JSON objects are skipped silently and the stream goes on.
    if (!value || !value->is_object()) return;
    // An error event does not end the stream; it is kept, a later one replaces it, and
    // decide_stream_outcome reads it after the body ends.
    if (const auto error = value->find("error"); error != value->end() && error->is_string()) {
        remembered_error = error->get<std::string>();
        return;
    }
    const auto text = value->find("t");
    if (text == value->end() || !text->is_string()) return;
    const auto& t = text->get_ref<const std::string&>();
    if (t.empty()) return;
    answer += t;
    deliver(t);
}

void AiStreamParser::handle(std::string_view event_bytes) {
    // Invalid bytes go through utf8_lossy first, so both parsers always see valid UTF-8.
    if (utf8_valid(event_bytes)) {
        parse_stream_line(event_bytes, answer_, remembered_error_, deliver_);
    } else {
        parse_stream_line(utf8_lossy(event_bytes), answer_, remembered_error_, deliver_);
    }
}

// Handles each event ending in LF LF, terminator included, and returns the offset just past the
// last one, or 0 when none is complete. search_from only moves the first search; later ones start
// at the previous end. For "a\n\nb\n\nc" it handles "a\n\n" and "b\n\n" and returns 6, leaving
// "c".
size_t AiStreamParser::split(std::string_view data, size_t search_from) {
    size_t start = 0;
    for (size_t end = data.find("\n\n", search_from); end != std::string_view::npos; end = data.find("\n\n", start)) {
        handle(data.substr(start, end + 2 - start));
        start = end + 2;
    }
    return start;
}

void AiStreamParser::feed(std::string_view chunk) {
    if (chunk.empty()) return;
    if (buffer_.empty()) {
        // Complete events are read straight from the chunk; only the unfinished tail is kept.
        const size_t used = split(chunk, 0);
        // The kept tail may be the whole chunk when it holds no terminator; the next feed then
        // takes the buffered path.
        buffer_.assign(chunk.substr(used));
        return;
    }
    // The buffer held no LF LF, but its last byte may pair with the chunk's first.
    const size_t search_from = buffer_.size() - 1;
    buffer_.append(chunk);
    const size_t used = split(buffer_, search_from);
    // Handled events are cut from the front so the buffer again holds only an unfinished event.
    buffer_.erase(0, used);
}

// Meant to be called once after the body ends: a final event sent without the trailing blank line
// is still parsed unless it is blank.
void AiStreamParser::finish() {
    if (buffer_.empty()) return;
    const std::string rest = std::exchange(buffer_, {});
    const std::string text = utf8_valid(rest) ? rest : utf8_lossy(rest);
    if (!text_trim(text).empty()) parse_stream_line(text, answer_, remembered_error_, deliver_);
}

// No remembered error means complete. A rate-limit error, or an error before any text arrived,
// means failed with the error text. Otherwise the answer is kept as partial, and the marker is
// added both to the answer and through the sink so the text already shown ends the same way. The
// answer is moved out of the parser.
AiStreamOutcome decide_stream_outcome(AiStreamParser& parser, const PieceSink& deliver) {
    const auto& error = parser.remembered_error();
    if (!error) return {AiStreamEnd::complete, std::move(parser.answer())};
    if (is_rate_limited(*error) || parser.answer().empty()) return {AiStreamEnd::failed, *error};
    log_warn(kAiTarget, "[ai] Stream ended early; marking partial response. Cause: {}", *error);
    parser.answer() += kPartialAnswerMarker;
    deliver(kPartialAnswerMarker);
    return {AiStreamEnd::partial, std::move(parser.answer())};
}

namespace {

bool success_status(long status) { return status >= 200 && status <= 299; }

// The error reply's JSON, when it has any.
Task<std::optional<Json>> error_body(HttpResponse& response) {
    auto body = co_await http_response_json(response);
    if (!body) co_return std::nullopt;
    co_return std::move(*body);
}

HttpRequest proxy_post(const std::string& url, const std::string& token, const Json& body) {
    auto request = http_request("POST", url);
    http_bearer_auth(request, token);
    http_json_body(request, body);
    return request;
}

// Ties a cancel signal to one HTTP exchange for as long as the request runs.
class StopLink {
public:
    // Without a stop handle no HttpCancel exists and http_cancel() stays null. When set_waker
    // answers false, the exchange is cancelled before it is sent.
    explicit StopLink(CancelHandle stop) : stop_(std::move(stop)) {
        if (!stop_) return;
        cancel_ = std::make_shared<HttpCancel>();
        if (!stop_->set_waker([cancel = cancel_] { cancel->cancel(); })) cancel_->cancel();
    }
    // Clearing the waker ends the link, so a stop after this request no longer reaches its cancel.
    ~StopLink() {
        if (stop_) stop_->clear_waker();
    }
    StopLink(const StopLink&) = delete;
    StopLink& operator=(const StopLink&) = delete;

    bool stopped() const { return stop_ && stop_->cancelled(); }
    const std::shared_ptr<HttpCancel>& http_cancel() const { return cancel_; }

private:
    CancelHandle stop_;
    std::shared_ptr<HttpCancel> cancel_;
};

}  // namespace

// The stop is checked before sending and again after every await, and it wins over any other
// result found at that point.
Task<AiStreamOutcome> stream_ai_request(std::string token, Json body, PieceSink deliver, CancelHandle stop) {
    const AiStreamOutcome stopped{AiStreamEnd::stopped, {}};
    const auto failed = [](std::string text) { return AiStreamOutcome{AiStreamEnd::failed, std::move(text)}; };

    StopLink link(stop);
    if (link.stopped()) co_return stopped;
    const std::string url = ai_proxy_url();
    if (auto allowed = check_ai_endpoint(url); !allowed) co_return failed(allowed.error());
    auto client = http_client();
    auto request = proxy_post(url, token, body);
    request.cancel = link.http_cancel();

    auto response = co_await client->send(std::move(request));
    // Checked before the response error, so an exchange aborted by the stop reports stopped rather
    // than the error the abort produced.
    if (link.stopped()) co_return stopped;
    if (!response) co_return failed(response.error());
    if (!success_status((*response)->status())) {
        const auto reply = co_await error_body(**response);
        if (link.stopped()) co_return stopped;
        co_return failed(ai_error_message((*response)->status(), reply));
    }

    // After a stop the wrapped sink drops pieces even while the current chunk is still being
    // parsed. It captures link and deliver by reference, which stay alive in this coroutine frame
    // as long as the parser does.
    PieceSink guarded = stop ? PieceSink([&link, &deliver](std::string_view piece) {
        if (!link.stopped()) deliver(piece);
    })
                             : deliver;
    AiStreamParser parser(guarded);
    while (true) {
        auto chunk = co_await (*response)->next_chunk();
        if (link.stopped()) co_return stopped;
        if (!chunk) co_return failed(chunk.error());
        // An empty chunk marks the end of the body.
        if (chunk->empty()) break;
        parser.feed(*chunk);
    }
    // The tail is flushed before the outcome is decided, so a last event without a blank line
    // still counts, and the partial marker goes through the same guarded sink.
    parser.finish();
    co_return decide_stream_outcome(parser, guarded);
}

// ---- one-shot requests and texts ----------------------------------------------------------------

bool is_rate_limited(std::string_view text) {
    // Any text holding "429" anywhere counts as rate limited, as does any of the phrases below in
    // any ASCII case.
    if (text.find("429") != std::string_view::npos) return true;
    // Lower-casing beyond ASCII cannot produce these words (U+0130 brings a combining dot along,
    // U+212A turns into a 'k' none of them has), so ASCII lower-casing decides the same.
    const std::string lower = ascii_lower(text);
    for (const std::string_view needle : {"too many requests", "quota", "rate limit", "ratelimit"})
        if (lower.find(needle) != std::string::npos) return true;
    return false;
}

// The reply's own error string is used when it is a non-blank string; otherwise status 502 with no
// usable body gives "AI request failed (502)".
std::string ai_error_message(long status, const std::optional<Json>& body) {
    if (body && body->is_object()) {
        const auto error = body->find("error");
        if (error != body->end() && error->is_string() && !text_trim(error->get_ref<const std::string&>()).empty())
            return error->get<std::string>();
    }
    return fmt::format("AI request failed ({})", status);
}

// A one-shot request reads only the reply's "text" field; a successful reply without a string
// there yields an empty string, not an error.
Task<Result<std::string>> call_ai_text(std::string token, std::string op, Json parts,
                                       std::optional<std::string> system_instruction, std::optional<std::string> session_id) {
    const auto body = proxy_request_body(op, std::move(parts), std::move(system_instruction), std::move(session_id));
    const std::string url = ai_proxy_url();
    if (auto allowed = check_ai_endpoint(url); !allowed) co_return fail(allowed.error());
    auto client = http_client();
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

// The channel's send result is discarded, so a failed delivery does not stop the request.
void send_text_piece(Channel& channel, std::string_view text) { (void)channel.send(Json(std::string(text))); }

// Opens a connection to the proxy early with a HEAD request. Both a refused URL and a failed send
// are logged only at debug level, and the time logged runs until the reply headers arrive.
Task<void> prewarm_ai_proxy() {
    const auto started = std::chrono::steady_clock::now();
    const std::string url = ai_proxy_url();
    if (auto allowed = check_ai_endpoint(url); !allowed) {
        log_debug(kAiTarget, "[ai] Proxy prewarm skipped: {}", allowed.error());
        co_return;
    }
    auto client = http_client();
    auto response = co_await client->send(http_request("HEAD", url));
    if (!response) {
        log_debug(kAiTarget, "[ai] Proxy prewarm skipped: {}", response.error());
        co_return;
    }
    log_info(kAiTarget, "[ai] Proxy connection prewarmed in {}", format_elapsed(std::chrono::steady_clock::now() - started));
    // A HEAD reply has no body; letting the exchange end hands its connection back to the pool.
    (void)co_await http_response_bytes(**response);
}

// ---- commands -----------------------------------------------------------------------------------

namespace {

// Total tries for one chat message, the first one included.
constexpr int kChatAttempts = 2;

// Braced lists stay out of the coroutines below: g++ 12 rejects them inside coroutine bodies.
Json text_parts(std::string text) { return Json::array({text_part(std::move(text))}); }

// The suggestions field is present on failure too, as an empty list.
Json suggestions_result(bool success, Json suggestions) {
    return Json{{"success", success}, {"suggestions", std::move(suggestions)}};
}

// On success the text goes under "summary", on failure under "error".
Json summary_result(bool success, std::string text) {
    return Json{{"success", success}, {success ? "summary" : "error", std::move(text)}};
}

// The question is cut by take_chars to 200 and the answer to 400 before they are filled into the
// template.
std::string suggestions_prompt(const PromptCatalog& catalog, std::string_view question, std::string_view answer) {
    return fill_template(catalog.tasks.suggestions, {{"question", take_chars(question, 200)}, {"answer", take_chars(answer, 400)}});
}

// Attempt 0 waits 500 ms and attempt 1 waits 1000 ms; from attempt 64 on the delay is zero.
std::chrono::milliseconds retry_delay(int attempt) {
    return attempt < 64 ? std::chrono::milliseconds(500ll << attempt) : std::chrono::milliseconds(0);
}

}  // namespace

// Bad arguments, a missing token, a missing catalog or a failed instruction fail the command
// before anything is sent. A failed stream is retried only when it was not rate limited, no text
// reached the channel yet (so the client never sees text twice) and tries remain; the last error
// becomes the command's failure.
Task<Result<Json>> gemini_chat_stream(CommandContext context) {
    const auto& request = context.request;
    auto message = command_arg<std::string>(request, "message");
    if (!message) co_return fail(message.error());
    auto history = read_recent_context(request);
    if (!history) co_return fail(history.error());
    auto channel = command_channel(request, "onEvent");
    if (!channel) co_return fail(channel.error());

    auto token = context.state->require_auth_token();
    if (!token) co_return fail(token.error());
    auto catalog = prompt_catalog();
    if (!catalog) co_return fail(catalog.error());
    auto instruction = system_instruction(*context.state, (*catalog)->system.chat);
    if (!instruction) co_return fail(instruction.error());

    std::string last_error;
    for (int attempt = 0; attempt < kChatAttempts; ++attempt) {
        // The contents are rebuilt on each try because the previous body was moved into the
        // request.
        Json contents = history_contents(*history);
        contents.push_back(user_turn(text_parts(*message)));
        bool received_text = false;
        auto outcome = co_await stream_ai_request(*token, proxy_request_body("chat", std::move(contents), *instruction, std::nullopt),
                                                  [&](std::string_view piece) {
                                                      received_text = true;
                                                      send_text_piece(**channel, piece);
                                                  });
        if (outcome.succeeded()) co_return Json(std::move(outcome.text));
        last_error = std::move(outcome.text);
        if (is_rate_limited(last_error) || received_text || attempt == kChatAttempts - 1) break;
        co_await sleep_for(retry_delay(attempt));
    }
    co_return fail(last_error);
}

namespace {

void remove_all(std::string& text, std::string_view needle) {
    // The search resumes where the erased text began, so adjacent copies are all removed.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) text.erase(at, needle.size());
}

// Commas whose next character that is not white space closes a list or an object.
std::string without_trailing_commas(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',') {
            // next is the index of the next character that is not white space, or past the end
            // when only white space follows.
            const size_t next = skip_white_space(text, i + 1);
            if (next < text.size() && (text[next] == ']' || text[next] == '}')) continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

// The reply is cut down to one JSON list and at most its first four elements are kept; an
// unparsable reply, or one that is not a list, gives an empty list. For example Sure: ["a","b",]
// is cut to ["a","b",], fails once, and parses as ["a","b"] after the trailing comma is removed.
Json parse_suggestion_list(std::string_view reply) {
    std::string cleaned(reply);
    // "```json" goes first; removing "```" first would leave the word json behind.
    remove_all(cleaned, "```json");
    remove_all(cleaned, "```");
    std::string text(text_trim(cleaned));

    const size_t brace = text.find('{');
    const size_t bracket = text.find('[');
    if (brace != std::string::npos || bracket != std::string::npos) {
        // The opener found first decides the kind, and the span runs to the last closer of that
        // kind; an object reply then parses but is not a list, so the result is empty.
        const bool list = bracket != std::string::npos && (brace == std::string::npos || bracket < brace);
        const size_t open = list ? bracket : brace;
        const size_t close = text.rfind(list ? ']' : '}');
        if (close != std::string::npos && close > open) text = text.substr(open, close - open + 1);
    }

    auto parsed = json_parse(text);
    if (!parsed) parsed = json_parse(without_trailing_commas(text));
    Json suggestions = Json::array();
    if (parsed && parsed->is_array())
        for (size_t i = 0; i < parsed->size() && i < 4; ++i) suggestions.push_back((*parsed)[i]);
    return suggestions;
}

// Missing arguments fail the command, but a missing token, catalog or AI reply returns success
// false with an empty list; only the last two are logged.
Task<Result<Json>> generate_suggestions(CommandContext context) {
    const auto& request = context.request;
    auto question = command_arg<std::string>(request, "question");
    if (!question) co_return fail(question.error());
    auto answer = command_arg<std::string>(request, "answer");
    if (!answer) co_return fail(answer.error());
    const auto unsuccessful = suggestions_result(false, Json::array());

    auto token = context.state->require_auth_token();
    if (!token) co_return unsuccessful;
    auto catalog = prompt_catalog();
    if (!catalog) {
        log_error(kAiTarget, "[ai] Error generating suggestions: {}", catalog.error());
        co_return unsuccessful;
    }
    auto reply = co_await call_ai_text(*token, "suggestions", text_parts(suggestions_prompt(**catalog, *question, *answer)),
                                       std::nullopt, std::nullopt);
    if (!reply) {
        log_error(kAiTarget, "[ai] Error generating suggestions: {}", reply.error());
        co_return unsuccessful;
    }
    co_return suggestions_result(true, parse_suggestion_list(*reply));
}

// Each item is numbered from 1 and blocks are separated by a blank line. Non-object items still
// get a number with empty fields, a missing question falls back to the type, and answers are cut
// to 16000 by take_chars. For example [{"type":"note","answer":"x"}] gives "1. Type: note Q:
// note\nA: x".
std::string summary_items_text(const Json& items) {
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
        joined += fmt::format("{}. Type: {} Q: {}\nA: {}", ++number, type, question, answer);
    }
    return joined;
}

namespace {

std::string summary_prompt(const PromptCatalog& catalog, const Json& items) {
    return fill_template(catalog.tasks.session_summary, {{"items", summary_items_text(items)}});
}

}  // namespace

// A missing session id or items argument, or items that are not a list, fails the command. Later
// failures (token, instruction, catalog, AI reply) return success false with the error text. The
// instruction has no mode section, and the session id is sent along with the body.
Task<Result<Json>> generate_session_summary(CommandContext context) {
    const auto& request = context.request;
    auto session_id = command_arg<std::string>(request, "sessionId");
    if (!session_id) co_return fail(session_id.error());
    auto items = command_arg<Json>(request, "items");
    if (!items) co_return fail(items.error());
    if (!items->is_array()) co_return fail(invalid_args_text("items", request.name, type_error_text(*items, "a sequence")));
    auto token = context.state->require_auth_token();
    if (!token) co_return summary_result(false, token.error());
    auto instruction = system_instruction(*context.state, "");
    if (!instruction) co_return summary_result(false, instruction.error());
    auto catalog = prompt_catalog();
    if (!catalog) co_return summary_result(false, catalog.error());
    auto reply = co_await call_ai_text(*token, "summary", text_parts(summary_prompt(**catalog, *items)), std::move(*instruction),
                                       std::move(*session_id));
    if (!reply) co_return summary_result(false, reply.error());
    co_return summary_result(true, std::move(*reply));
}

}  // namespace tesvar
