#pragma once
// Desktop Google sign-in: the OAuth 2.0 authorization-code flow for installed applications,
// through the system browser, a loopback redirect on 127.0.0.1 and PKCE (S256).
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace tesvar {

inline constexpr std::string_view kNotConfigured = "not_configured";
inline constexpr std::string_view kSignInTimedOut = "Sign-in timed out — please try again";
// Google's endpoints, each an origin setting (GOOGLE_OAUTH_AUTHORIZATION_ORIGIN,
// GOOGLE_OAUTH_TOKEN_ORIGIN) followed by its fixed path.
inline constexpr std::string_view kGoogleAuthorizationOrigin = "https://accounts.google.com";
inline constexpr std::string_view kGoogleTokenOrigin = "https://oauth2.googleapis.com";
inline constexpr std::string_view kAuthorizationPath = "/o/oauth2/v2/auth";
inline constexpr std::string_view kTokenPath = "/token";

// The environment variable when it is set and not empty, else `fallback`; none when that is
// empty too.
std::optional<std::string> oauth_setting(const std::string& variable, std::string_view fallback);

// The origin that `variable` holds (else `fallback`), without a trailing slash. Only https, or
// http to the loopback host (127.0.0.1, localhost, [::1]), with no path, query or user: the
// code and the client secret travel to it.
Result<std::string> oauth_origin(const std::string& variable, std::string_view fallback);

struct GoogleSignInSettings {
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
    std::string authorization_endpoint = std::string(kGoogleAuthorizationOrigin) + std::string(kAuthorizationPath);
    std::string token_endpoint = std::string(kGoogleTokenOrigin) + std::string(kTokenPath);
    // A setting that cannot be used: the sign-in fails with it before anything opens.
    std::optional<std::string> setting_error;
    // From the browser opening until the callback has been checked.
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(300);
    // For each loopback connection to send its request and take the reply; a browser sends at once.
    std::chrono::steady_clock::duration connection_limit = std::chrono::seconds(10);
    // For the whole token exchange: past it the sign-in fails with the HTTP client's error text.
    std::chrono::milliseconds token_exchange_limit = std::chrono::seconds(30);
};

// This build's client: the id from the environment (or .env), else the build's fallback; the
// secret only from the environment, never built in; the two origins from the environment,
// else Google's.
GoogleSignInSettings google_sign_in_settings();

// `bytes` secure random bytes as URL-safe Base64 without padding.
Result<std::string> random_urlsafe_token(size_t bytes);
// SHA-256 of the verifier's text, URL-safe Base64 without padding.
std::string pkce_code_challenge(std::string_view verifier);
std::string authorization_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view state, std::string_view code_challenge);

using CallbackQuery = std::map<std::string, std::string, std::less<>>;

// The second word of an HTTP request line, or none.
std::optional<std::string> request_target(std::string_view request_line);
// The decoded query pairs of a request target; pairs that are not UTF-8 are left out and a
// repeated key keeps its last value.
CallbackQuery parse_callback_query(std::string_view target);
// `&`, `<` and `>` as entities; nothing else changes.
std::string html_escape(std::string_view text);

// The whole flow; answers Google's ID token or the command's error text.
platform::Task<Result<std::string>> google_sign_in(platform::App& app, GoogleSignInSettings settings);

// Command `google_oauth_sign_in`: {"idToken": ...}.
platform::Task<Result<Json>> google_oauth_sign_in(CommandContext context);

}  // namespace tesvar
