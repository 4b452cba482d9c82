#pragma once
// HTTP over libcurl: one client per purpose shares its connections (pooling), proxies come from
// the environment, certificates are checked, only http and https are spoken. Bodies stream chunk
// by chunk; a cancelled exchange ends within 100 ms. Waiting coroutines resume on their own
// executor. Error texts never contain request headers (the bearer token) or URL credentials.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

namespace tesvar::platform {

using Json = nlohmann::json;
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A zero duration means no limit of ours (the transport's default).
struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};  // TCP and TLS set-up
    // Longest silence while waiting for the response head and between two body chunks.
    std::chrono::milliseconds read_timeout{60'000};
    std::chrono::milliseconds pool_idle_timeout{90'000};  // idle kept-alive connections close after this
    // A PEM file of the certificate authorities to trust in place of the system's (a private
    // server's own authority); empty: the system's.
    std::string trusted_certificates;
    // Times the read limit; none: the steady clock (tests hand in one they advance).
    std::shared_ptr<Clock> clock;
};

inline constexpr std::string_view kHttpCancelled = "request cancelled";

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    std::optional<std::chrono::milliseconds> timeout;  // the whole exchange
    // Optional; cancelled from any thread, a waiting send or next_chunk answers kHttpCancelled.
    std::shared_ptr<CancelSignal> cancel;
};

HttpRequest http_request(std::string method, std::string url);
void http_header(HttpRequest& request, std::string name, std::string value);
void http_bearer_auth(HttpRequest& request, const std::string& token);
void http_json_body(HttpRequest& request, const Json& body);
void http_form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& fields);
std::string percent_encode(std::string_view text);  // RFC 3986 unreserved characters stay

// The parts of a URL that decide where a request goes; host without IPv6 brackets, lower case.
struct HttpUrl {
    std::string scheme;
    std::string host;
};
Result<HttpUrl> http_url_parse(const std::string& url);
bool http_host_is_loopback(std::string_view host);  // 127.0.0.1, ::1, localhost

// A response whose head has arrived; the body is read chunk by chunk.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;  // dropping the response ends the exchange
    virtual long status() const = 0;
    virtual const std::string& reason() const = 0;  // the status line's reason phrase
    virtual const HttpHeaders& headers() const = 0;
    virtual std::optional<std::string> header(std::string_view name) const = 0;  // case-insensitive
    // The body bytes that arrived since the last call, waiting for some when none are there;
    // the empty text at its end; an error text on failure.
    virtual Task<Result<std::string>> next_chunk() = 0;
    // Ends the exchange from any thread; a waiting next_chunk answers an error at once.
    virtual void cancel() = 0;
};

// The whole body at once.
Task<Result<std::string>> http_response_bytes(HttpResponse& response);
Task<Result<Json>> http_response_json(HttpResponse& response);

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The error that keeps this client from sending anything, when it could not start.
    const std::optional<std::string>& start_error() const;

    // Resolves when the response head arrived, or with the transport's error text.
    Task<Result<std::shared_ptr<HttpResponse>>> send(HttpRequest request);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// A started client, or the reason none could start.
Result<std::shared_ptr<HttpClient>> http_client_build(HttpClientOptions options);
// A client with the transport's defaults: no connect or read limit of ours.
std::shared_ptr<HttpClient> http_client_new();

}  // namespace tesvar::platform
