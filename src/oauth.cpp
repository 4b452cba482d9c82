/*
 * Desktop Google sign-in uses a loopback redirect and PKCE. google_sign_in moves the whole flow
 * onto one strand. sign_in_on_strand checks the settings, listens on a free loopback port, makes
 * the verifier and state, opens the browser, then waits through await_callback and exchanges the
 * code for an ID token. While waiting, one accept loop and one task per connection share a
 * CallbackWait. A connection that carries the right state settles the outcome, which ends the
 * accept loop; the whole wait also races a deadline timer. The rest are helpers for origin
 * settings, tokens, the authorization URL and request parsing.
 */
#include "oauth.hpp"

#include <cctype>
#include <list>
#include <memory>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <fmt/format.h>

#include "base/encoding.hpp"
#include "base/env_file.hpp"
#include "base/http.hpp"
#include "base/http_status.hpp"
#include "desktop/opener.hpp"
#include "base/tcp.hpp"
#include "base/text.hpp"

namespace tesvar {

using namespace platform;

namespace {

// Percent-encoded into the authorization URL, so the spaces travel as %20.
constexpr std::string_view kScope = "openid email profile";
// Connections served at once; a newer one closes the oldest.
constexpr size_t kMaxCallbackConnections = 16;
// The reply to a request that carries neither code nor error; the connection closes after it.
constexpr std::string_view kNoContentReply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
constexpr std::string_view kSignedInPage =
    "<html><body><h2>Signed in to Tesvar</h2><p>You can close this tab and return to the app.</p></body></html>";

// The same six characters that isspace accepts in the C locale, without depending on a locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// True for an empty text too; a header line of only whitespace ends the header read.
bool blank(std::string_view text) {
    for (const char c : text)
        if (!is_space(c)) return false;
    return true;
}

// The reason is escaped because it can be the error value from the callback's query.
std::string failed_page(std::string_view reason) {
    return fmt::format("<html><body><h2>Sign-in failed</h2><p>{}</p><p>You can close this tab.</p></body></html>",
                       html_escape(reason));
}

// Content-Length is the body's byte count, e.g. 5 for "<p/>x".
std::string ok_reply(std::string_view body) {
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
}

// Why a callback that does not carry this sign-in's state is turned away; none when it does.
// Only this sign-in's own redirect ends it: another local user can reach the port too.
std::optional<std::string_view> foreign_callback(const CallbackQuery& query, std::string_view expected_state) {
    const auto state = query.find("state");
    if (state == query.end()) return "Missing state in OAuth callback";
    if (state->second != expected_state) return "OAuth state mismatch — possible CSRF, please try again";
    return std::nullopt;
}

// This sign-in's own callback, which carries `code` or `error`: the code or the command's error.
Result<std::string> callback_outcome(const CallbackQuery& query) {
    if (const auto error = query.find("error"); error != query.end())
        return fail(fmt::format("Google sign-in failed: {}", error->second));
    // Called only after answer_request has seen code or error, so with no error the code entry
    // exists.
    return query.find("code")->second;
}

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// The loopback listener and the connections it serves at once, shared by the accept loop and
// one task per connection (all on the sign-in's strand).
struct CallbackWait {
    CallbackWait(TcpListener listener, std::string expected_state, std::chrono::steady_clock::duration connection_limit)
        : listener(std::move(listener)), expected_state(std::move(expected_state)), connection_limit(connection_limit) {}

    // Ends the wait: the port refuses connections and every open one is closed.
    void close() {
        // Closing the listener makes a pending accept finish, so the accept loop wakes up.
        listener.close();
        for (const auto& stream : open) stream->close();
        open.clear();
    }

    // This sign-in's callback arrived on `stream`: the accept loop ends with `result`, and the
    // connection is left to get its reply.
    void settle(Result<std::string> result, const std::shared_ptr<TcpStream>& stream) {
        // The settled stream leaves the open list, so close() in await_callback does not cut it
        // off before its reply is written. Closing the listener wakes the accept loop, which then
        // finds the outcome.
        outcome = std::move(result);
        open.remove(stream);
        listener.close();
    }

    TcpListener listener;
    const std::string expected_state;
    const std::chrono::steady_clock::duration connection_limit;
    // Appended at each accept, so the front is the oldest and is the one evicted.
    std::list<std::shared_ptr<TcpStream>> open;  // oldest first
    // Set only by settle; the accept loop reads it after every accept.
    std::optional<Result<std::string>> outcome;
};

// One connection: its request head, then the reply.
Task<void> answer_request(std::shared_ptr<TcpStream> stream, CallbackWait& wait) {
    // Reads the request line, then header lines until an empty or blank line or an error; any body
    // is never read.
    const TcpLine request_line = co_await stream->read_line();
    if (!request_line.error && !request_line.text.empty()) {
        for (;;) {
            const TcpLine header = co_await stream->read_line();
            if (header.error || header.text.empty() || blank(header.text)) break;
        }
    }
    // Past its time limit, the connection gets no answer.
    if (cancelled(co_await asio::this_coro::cancellation_state)) co_return;
    // A request line without a second word gets no reply at all.
    const auto target = request_target(request_line.text);
    if (!target) co_return;
    const CallbackQuery query = parse_callback_query(*target);
    if (!query.contains("code") && !query.contains("error")) {
        // Side requests of the browser (an icon fetch) end here.
        (void)co_await stream->write_all(kNoContentReply);
        co_return;
    }
    // A callback with a missing or wrong state gets a failure page but does not settle, so the
    // wait goes on for the right one.
    if (const auto reason = foreign_callback(query, wait.expected_state)) {
        (void)co_await stream->write_all(ok_reply(failed_page(*reason)));
        (void)stream->shutdown_send();
        co_return;
    }
    // Settled before the reply is written: the outcome stands even if writing the page fails.
    wait.settle(callback_outcome(query), stream);
    const auto error = query.find("error");
    // An error callback shows Google's error text, escaped; a code shows the signed-in page.
    const std::string reply = ok_reply(error != query.end() ? failed_page(error->second) : std::string(kSignedInPage));
    (void)co_await stream->write_all(reply);
    (void)stream->shutdown_send();
}

// Each connection has `connection_limit` for its request and the reply, so one that sends
// nothing holds only itself.
Task<void> serve_connection(std::shared_ptr<TcpStream> stream, std::shared_ptr<CallbackWait> wait) {
    using namespace asio::experimental::awaitable_operators;
    // The reply and the timer race: whichever finishes first cancels the other. Afterwards the
    // stream is closed and removed, which does nothing if it was already evicted or settled.
    asio::steady_timer limit(co_await asio::this_coro::executor, wait->connection_limit);
    (void)co_await (answer_request(stream, *wait) || limit.async_wait(asio::use_awaitable));
    stream->close();
    wait->open.remove(stream);
}

// Accepts loopback connections and serves each on a task of its own, until this sign-in's
// callback has been answered.
Task<Result<std::string>> serve_callbacks(std::shared_ptr<CallbackWait> wait) {
    // The executor spawns each connection task onto the same strand as this loop.
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto accepted = co_await wait->listener.accept();
        // After settle closes the listener the accept fails, so the outcome is checked first and
        // wins over that error.
        if (wait->outcome) co_return std::move(*wait->outcome);
        if (!accepted) co_return fail(accepted.error());
        auto stream = std::make_shared<TcpStream>(std::move(*accepted));
        wait->open.push_back(stream);
        // A flood of connections costs the oldest its place, never the program its descriptors.
        if (wait->open.size() > kMaxCallbackConnections) {
            wait->open.front()->close();
            wait->open.pop_front();
        }
        // Each detached task holds a share of the CallbackWait, so the wait outlives
        // await_callback while replies finish.
        asio::co_spawn(executor, serve_connection(std::move(stream), wait), asio::detached);
    }
}

// The callback under the deadline. Runs on a strand: the accept loop, the connections and the
// timer share it.
Task<Result<std::string>> await_callback(TcpListener listener, std::string expected_state,
                                         const GoogleSignInSettings& settings) {
    using namespace asio::experimental::awaitable_operators;
    // The wait and the deadline timer both use the strand's executor.
    auto wait = std::make_shared<CallbackWait>(std::move(listener), std::move(expected_state), settings.connection_limit);
    asio::steady_timer timer(co_await asio::this_coro::executor, settings.deadline);
    // Index 0 is serve_callbacks' result; index 1 means the deadline fired first and cancelled the
    // loop.
    auto outcome = co_await (serve_callbacks(wait) || timer.async_wait(asio::use_awaitable));
    // Runs on either outcome: the port stops accepting and any remaining connections close.
    wait->close();
    if (outcome.index() == 1) co_return fail(std::string(kSignInTimedOut));
    co_return std::get<0>(std::move(outcome));
}

// Posts the code with the verifier as a form. A 2xx with a string id_token answers the token; a
// 2xx without one is an error; any other status fails with its status text and the body decoded
// leniently.
Task<Result<std::string>> exchange_code(const GoogleSignInSettings& settings, const std::string& code,
                                        const std::string& redirect_uri, const std::string& verifier) {
    auto client = http_client_new();
    auto request = http_request("POST", settings.token_endpoint);
    request.timeout = settings.token_exchange_limit;
    http_form_body(request, {{"code", code},
                             {"client_id", *settings.client_id},
                             {"client_secret", *settings.client_secret},
                             {"redirect_uri", redirect_uri},
                             {"grant_type", "authorization_code"},
                             {"code_verifier", verifier}});
    auto sent = co_await client->send(std::move(request));
    if (!sent) co_return fail(sent.error());
    HttpResponse& response = **sent;
    const long status = response.status();
    if (status >= 200 && status <= 299) {
        auto body = co_await http_response_json(response);
        if (!body) co_return fail(body.error());
        if (body->is_object())
            if (const auto token = body->find("id_token"); token != body->end() && token->is_string())
                co_return token->get<std::string>();
        co_return fail("No id_token in Google's token response");
    }
    auto bytes = co_await http_response_bytes(response);
    co_return fail(fmt::format("Token exchange failed ({}): {}", http_status_text(status),
                               bytes ? utf8_lossy(*bytes) : std::string{}));
}

// All setting checks come before a port is opened or the browser is launched.
Task<Result<std::string>> sign_in_on_strand(App& app, GoogleSignInSettings settings) {
    if (!settings.client_id || !settings.client_secret) co_return fail(std::string(kNotConfigured));
    if (settings.setting_error) co_return fail(*settings.setting_error);

    auto listening = tcp_listen(co_await asio::this_coro::executor, "127.0.0.1:0");
    if (!listening) co_return fail(listening.error());
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", listening->port());

    // 64 random bytes encode to 86 characters; the 16-byte state encodes to 22.
    auto verifier = random_urlsafe_token(64);
    if (!verifier) co_return fail(verifier.error());
    auto state = random_urlsafe_token(16);
    if (!state) co_return fail(state.error());
    const std::string url = authorization_url(settings.authorization_endpoint, *settings.client_id, redirect_uri, *state,
                                              pkce_code_challenge(*verifier));

    // A browser that does not open ends the sign-in before any waiting starts.
    if (auto opened = app.services().opener->open_url(url); !opened) co_return fail(opened.error());

    // The state passed here is what each callback's state must equal.
    auto code = co_await await_callback(std::move(*listening), *state, settings);
    if (!code) co_return fail(code.error());
    co_return co_await exchange_code(settings, *code, redirect_uri, *verifier);
}

}  // namespace

// The client secret is passed an empty fallback, so it comes only from the environment and is none
// when unset.
std::optional<std::string> oauth_setting(const std::string& variable, std::string_view fallback) {
    if (auto value = env_var_read(variable); value && !value->empty()) return *value;
    if (!fallback.empty()) return std::string(fallback);
    return std::nullopt;
}

Result<std::string> oauth_origin(const std::string& variable, std::string_view fallback) {
    // The fallback here only matters when both are empty, and an empty value then fails the scheme
    // test.
    const std::string value = oauth_setting(variable, fallback).value_or(std::string(fallback));
    const auto refuse = [&] {
        return fail(fmt::format("{} must be an https origin, or an http origin on 127.0.0.1, localhost or [::1], not \"{}\"",
                                variable, value));
    };
    std::string_view rest = value;
    const bool https = rest.starts_with("https://");
    if (!https && !rest.starts_with("http://")) return refuse();
    rest.remove_prefix(https ? 8 : 7);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    // host[:port], the host a name, an IPv4 address or a bracketed IPv6 address.
    const size_t host_end = rest.starts_with('[') ? rest.find(']') + 1 : rest.find(':');
    if (host_end == 0) return refuse();
    const std::string_view host = rest.substr(0, host_end);
    // Everything from the colon on is the port, so a path such as ":80/x" fails the digit test.
    const std::string_view port = host_end >= rest.size() ? std::string_view{} : rest.substr(host_end);
    if (host.empty()) return refuse();
    for (const char c : host.starts_with('[') ? host.substr(1, host.size() - 2) : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && !(host.starts_with('[') && c == ':'))
            return refuse();
    if (!port.empty()) {
        // A colon plus at most five digits keeps the number at or below 99999, so it cannot
        // overflow before the range check.
        if (port.size() < 2 || port.size() > 6 || port[0] != ':') return refuse();
        unsigned number = 0;
        for (const char c : port.substr(1)) {
            if (c < '0' || c > '9') return refuse();
            number = number * 10 + unsigned(c - '0');
        }
        if (number == 0 || number > 65535) return refuse();
    }
    // Plain http is kept for the three loopback hosts only.
    if (!https && host != "127.0.0.1" && host != "localhost" && host != "[::1]") return refuse();
    return std::string(value.substr(0, (https ? 8 : 7) + rest.size()));
}

// The authorization origin's error is reported ahead of the token origin's. When either fails, the
// endpoints keep their defaults, but setting_error stops the sign-in.
GoogleSignInSettings google_sign_in_settings() {
    GoogleSignInSettings settings;
    settings.client_id = oauth_setting("GOOGLE_DESKTOP_OAUTH_CLIENT_ID", TESVAR_OAUTH_CLIENT_ID);
    settings.client_secret = oauth_setting("GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET", "");
    auto authorization = oauth_origin("GOOGLE_OAUTH_AUTHORIZATION_ORIGIN", kGoogleAuthorizationOrigin);
    auto token = oauth_origin("GOOGLE_OAUTH_TOKEN_ORIGIN", kGoogleTokenOrigin);
    if (!authorization) settings.setting_error = authorization.error();
    else if (!token) settings.setting_error = token.error();
    else {
        settings.authorization_endpoint = *authorization + std::string(kAuthorizationPath);
        settings.token_endpoint = *token + std::string(kTokenPath);
    }
    return settings;
}

// A failure of the random source becomes the error, and no token is made.
Result<std::string> random_urlsafe_token(size_t bytes) {
    auto random = random_bytes(bytes);
    if (!random) return fail(random.error());
    return base64_encode_url_safe(std::string_view(reinterpret_cast<const char*>(random->data()), random->size()));
}

std::string pkce_code_challenge(std::string_view verifier) {
    const auto digest = sha256(verifier);
    return base64_encode_url_safe(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The endpoint is used as it stands, while every parameter value is percent-encoded.
std::string authorization_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view state, std::string_view code_challenge) {
    return fmt::format(
        "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&code_challenge={}"
        "&code_challenge_method=S256&prompt=select_account&access_type=online",
        endpoint, percent_encode(client_id), percent_encode(redirect_uri), percent_encode(kScope), percent_encode(state),
        percent_encode(code_challenge));
}

// Skips the leading whitespace, then takes the second word: "GET /?code=x HTTP/1.1" gives
// "/?code=x", and a line of one word gives none.
std::optional<std::string> request_target(std::string_view request_line) {
    size_t at = 0;
    for (int word = 0; word < 2; ++word) {
        while (at < request_line.size() && is_space(request_line[at])) ++at;
        const size_t start = at;
        while (at < request_line.size() && !is_space(request_line[at])) ++at;
        if (start == at) return std::nullopt;
        if (word == 1) return std::string(request_line.substr(start, at - start));
    }
    return std::nullopt;
}

// "/?a=1&b&a=2" gives a = "2" and b = ""; a target without '?' gives an empty query.
CallbackQuery parse_callback_query(std::string_view target) {
    CallbackQuery query;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return query;
    std::string_view rest = target.substr(mark + 1);
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto equals = piece.find('=');
        std::string key = percent_decode(piece.substr(0, equals));
        std::string value = equals == std::string_view::npos ? std::string{} : percent_decode(piece.substr(equals + 1));
        // Both key and value must be valid UTF-8 after decoding; insert_or_assign lets a repeated
        // key keep its last value.
        if (utf8_valid(key) && utf8_valid(value)) query.insert_or_assign(std::move(key), std::move(value));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return query;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The strand comes from the runtime's context, and the spawned flow is awaited on it; the settings
// move into it.
Task<Result<std::string>> google_sign_in(App& app, GoogleSignInSettings settings) {
    // One strand for the whole flow: the deadline timer and the loopback loop cancel each other.
    auto strand = asio::make_strand(app.runtime().context());
    co_return co_await asio::co_spawn(strand, sign_in_on_strand(app, std::move(settings)), asio::use_awaitable);
}

// Answers the token under "idToken"; every failure passes on its text unchanged.
Task<Result<Json>> google_oauth_sign_in(CommandContext context) {
    auto token = co_await google_sign_in(context.app, google_sign_in_settings());
    if (!token) co_return fail(token.error());
    co_return Json{{"idToken", *token}};
}

}  // namespace tesvar
