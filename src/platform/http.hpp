#pragma once
// HTTP over libcurl: one client per purpose shares its connections (pooling), proxies come from
// the environment, certificates are checked. Bodies stream chunk by chunk; a cancelled request
// ends within 100 ms. (Interface; the implementation lives in http.cpp.)
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace tesvar::platform {

using Json = nlohmann::json;
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds read_timeout{60'000};  // longest silence allowed between body chunks
    std::chrono::milliseconds pool_idle_timeout{90'000};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    std::optional<std::chrono::milliseconds> timeout;  // the whole exchange
};

HttpRequest http_request(std::string method, std::string url);
void http_header(HttpRequest& request, std::string name, std::string value);
void http_bearer_auth(HttpRequest& request, const std::string& token);
void http_json_body(HttpRequest& request, const Json& body);
void http_form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& fields);

// A response whose head has arrived; the body is read chunk by chunk.
class HttpResponse {
public:
    virtual ~HttpResponse() = default;
    virtual long status() const = 0;
    virtual const std::string& reason() const = 0;  // the status line's reason phrase
    virtual const HttpHeaders& headers() const = 0;
    virtual std::optional<std::string> header(std::string_view name) const = 0;  // case-insensitive
    // The next piece of the body; the empty text at its end; an error text on failure.
    virtual Task<Result<std::string>> next_chunk() = 0;
    // Ends the exchange from any thread; a waiting next_chunk answers an error within 100 ms.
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

    // Resolves when the response head arrived, or with the transport's error text.
    Task<Result<std::shared_ptr<HttpResponse>>> send(HttpRequest request);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tesvar::platform
