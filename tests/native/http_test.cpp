#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <future>
#include <condition_variable>
#include <mutex>

#include "fakes/local_http_server.hpp"
#include "fakes/manual_clock.hpp"
#include "fakes/run_task.hpp"
#include "fakes/test_support.hpp"
#include "base/http.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;
using fakes::LocalHttpServer;
using fakes::run_task;
using platform::HttpClient;
using platform::HttpClientOptions;
using platform::HttpResponse;
using platform::Task;
using testing::wait_until;

// Sends one request and reads its whole body; answers status and body, or the error text.
struct Exchange {
    long status = 0;
    std::string body;
    std::optional<std::string> content_type;
};

Task<Result<Exchange>> fetch(HttpClient& client, platform::HttpRequest request) {
    auto response = co_await client.send(std::move(request));
    if (!response) co_return fail(response.error());
    auto body = co_await platform::http_response_bytes(**response);
    if (!body) co_return fail(body.error());
    co_return Exchange{(*response)->status(), *body, (*response)->header("content-type")};
}

// Lets a handler hold its response until the test releases it (or a few seconds pass).
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        opened.wait_for(lock, 5s, [this] { return open; });
    }
};

// An HTTP/1.1 server on a raw loopback socket that keeps each connection open for further
// requests (each answered "ok") and tells when the client closes one.
class KeepAliveServer {
public:
    KeepAliveServer() {
        listening_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listening_, 16) != 0 ||
            ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] {
            for (int fd; (fd = ::accept(listening_, nullptr, nullptr)) >= 0;) {
                std::lock_guard lock(mutex_);
                connections_.push_back(fd);
                servers_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~KeepAliveServer() {
        ::shutdown(listening_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& server : servers_) server.join();
        for (const int fd : connections_) ::close(fd);
        ::close(listening_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    size_t connections() const {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    size_t closed_by_client() const { return closed_; }

private:
    void serve(int fd) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            pending.append(buffer, static_cast<size_t>(got));
            for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
                pending.erase(0, end + 4);
                constexpr std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        ++closed_;
    }

    int listening_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<int> connections_;
    std::atomic<size_t> closed_{0};
    std::thread acceptor_;
    std::vector<std::thread> servers_;  // written by the acceptor only, read once it has ended
};

class HttpTest : public ::testing::Test {
protected:
    ~HttpTest() override { gate.release(); }

    // "/stall": one byte, then silence; "/slow-head": no response head. Both until released.
    void add_stalling_routes() {
        server.routes().Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                sink.write("a", 1);
                gate.wait();
                sink.done();
                return true;
            });
        });
        server.routes().Get("/slow-head", [this](const httplib::Request&, httplib::Response& response) {
            gate.wait();
            response.set_content("late", "text/plain");
        });
    }

    platform::Runtime runtime{2};
    Gate gate;
    LocalHttpServer server;
};

TEST_F(HttpTest, PostsHeadersAndBodyAndReadsTheReply) {
    std::string seen_auth, seen_type, seen_body, seen_method;
    server.routes().Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        seen_method = request.method;
        seen_auth = request.get_header_value("Authorization");
        seen_type = request.get_header_value("Content-Type");
        seen_body = request.body;
        response.status = 201;
        response.set_content(R"({"ok":true})", "application/json");
    });
    server.start();
    HttpClient client;
    auto request = platform::http_request("POST", server.url("/echo"));
    platform::http_bearer_auth(request, "secret-token");
    platform::http_json_body(request, platform::Json{{"op", "chat"}, {"parts", platform::Json::array()}});
    auto exchange = run_task(runtime, fetch(client, std::move(request)));
    ASSERT_TRUE(exchange) << exchange.error();
    EXPECT_EQ(exchange->status, 201);
    EXPECT_EQ(exchange->body, R"({"ok":true})");
    EXPECT_EQ(exchange->content_type, "application/json");
    EXPECT_EQ(seen_method, "POST");
    EXPECT_EQ(seen_auth, "Bearer secret-token");
    EXPECT_EQ(seen_type, "application/json");
    EXPECT_EQ(seen_body, R"({"op":"chat","parts":[]})");
}

TEST_F(HttpTest, BodyArrivesInPiecesAsTheServerSendsThem) {
    server.routes().Get("/stream", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            gate.wait();
            sink.write("second", 6);
            sink.done();
            return true;
        });
    });
    server.start();
    HttpClient client;
    auto pieces = run_task(runtime, [&]() -> Task<Result<std::vector<std::string>>> {
        auto response = co_await client.send(platform::http_request("GET", server.url("/stream")));
        if (!response) co_return fail(response.error());
        std::vector<std::string> got;
        // The first piece must come before the server sends the rest.
        auto first = co_await (*response)->next_chunk();
        if (!first) co_return fail(first.error());
        got.push_back(*first);
        gate.release();
        while (true) {
            auto chunk = co_await (*response)->next_chunk();
            if (!chunk) co_return fail(chunk.error());
            if (chunk->empty()) break;
            got.push_back(*chunk);
        }
        co_return got;
    }());
    ASSERT_TRUE(pieces) << pieces.error();
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0], "first");
    EXPECT_EQ((*pieces)[1], "second");
}

TEST_F(HttpTest, ReusesTheConnectionForRequestsInARow) {
    std::vector<int> ports;
    std::mutex mutex;
    server.routes().Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        ports.push_back(request.remote_port);
        response.set_content("x", "text/plain");
    });
    server.start();
    HttpClient client;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_task(runtime, fetch(client, platform::http_request("GET", server.url()))));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0], ports[1]);
    EXPECT_EQ(ports[1], ports[2]);
}

// The read limit runs on the client's clock: the test moves it past the limit or short of it.
TEST_F(HttpTest, SilenceLongerThanTheReadLimitFails) {
    std::atomic<bool> head_asked{false};
    add_stalling_routes();
    server.routes().Get("/no-head", [&](const httplib::Request&, httplib::Response& response) {
        head_asked = true;
        gate.wait();
        response.set_content("late", "text/plain");
    });
    server.start();
    auto clock = std::make_shared<fakes::ManualClock>();
    HttpClient client(HttpClientOptions{.read_timeout = 300ms, .clock = clock});

    auto stalled = run_task(runtime, [&]() -> Task<Result<std::string>> {
        auto response = co_await client.send(platform::http_request("GET", server.url("/stall")));
        if (!response) co_return fail(response.error());
        std::string body;
        while (body.empty()) {  // the one byte, then silence
            auto chunk = co_await (*response)->next_chunk();
            if (!chunk) co_return fail(chunk.error());
            body += *chunk;
        }
        clock->advance(300ms);
        co_return co_await (*response)->next_chunk();
    }());
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().find("operation timed out: no data for"), std::string::npos) << stalled.error();

    auto waiting = std::async(std::launch::async, [&] {
        return run_task(runtime, fetch(client, platform::http_request("GET", server.url("/no-head"))));
    });
    ASSERT_TRUE(wait_until([&] { return head_asked.load(); }, 10s));
    clock->advance(300ms);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    auto no_head = waiting.get();
    ASSERT_FALSE(no_head);
    EXPECT_NE(no_head.error().find("while waiting for the response"), std::string::npos) << no_head.error();
}

TEST_F(HttpTest, PausesShorterThanTheReadLimitContinue) {
    std::array<Gate, 2> next_piece;
    server.routes().Get("/pauses", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("a", 1);
            next_piece[0].wait();
            sink.write("b", 1);
            next_piece[1].wait();
            sink.write("c", 1);
            sink.done();
            return true;
        });
    });
    server.start();
    auto clock = std::make_shared<fakes::ManualClock>();
    HttpClient client(HttpClientOptions{.read_timeout = 400ms, .clock = clock});
    // Three pieces 300 ms apart: 600 ms in all, never 400 ms of silence.
    auto body = run_task(runtime, [&]() -> Task<Result<std::string>> {
        auto response = co_await client.send(platform::http_request("GET", server.url("/pauses")));
        if (!response) co_return fail(response.error());
        std::string body;
        for (size_t piece = 0;; ++piece) {
            const size_t before = body.size();
            while (body.size() == before) {
                auto chunk = co_await (*response)->next_chunk();
                if (!chunk) co_return fail(chunk.error());
                if (chunk->empty()) co_return body;
                body += *chunk;
            }
            if (piece < next_piece.size()) {
                clock->advance(300ms);
                next_piece[piece].release();
            }
        }
    }());
    for (auto& gate : next_piece) gate.release();
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "abc");
}

// The pool limit runs on the client's clock. A connection used again before the limit stays,
// and each use starts its count anew; one left idle for the limit is closed.
TEST_F(HttpTest, AnIdleConnectionIsClosedAfterThePoolLimit) {
    KeepAliveServer peer;
    auto clock = std::make_shared<fakes::ManualClock>();
    HttpClient client(HttpClientOptions{.pool_idle_timeout = 90s, .clock = clock});
    const auto get = [&] { return run_task(runtime, fetch(client, platform::http_request("GET", peer.url()))); };
    ASSERT_TRUE(get());
    clock->advance(89s);
    ASSERT_TRUE(get());
    clock->advance(89s);
    ASSERT_TRUE(get());
    EXPECT_EQ(peer.connections(), 1u);
    EXPECT_EQ(peer.closed_by_client(), 0u);

    clock->advance(90s);
    EXPECT_TRUE(wait_until([&] { return peer.closed_by_client() == 1; }, 10s));
    ASSERT_TRUE(get());
    EXPECT_EQ(peer.connections(), 2u);
}

TEST_F(HttpTest, OnTheSteadyClockTheClientWakesForThePoolLimitByItself) {
    KeepAliveServer peer;
    HttpClient client(HttpClientOptions{.pool_idle_timeout = 200ms});
    ASSERT_TRUE(run_task(runtime, fetch(client, platform::http_request("GET", peer.url()))));
    EXPECT_TRUE(wait_until([&] { return peer.closed_by_client() == 1; }, 10s));
}

TEST_F(HttpTest, AConnectionInUseOutlastsThePoolLimit) {
    add_stalling_routes();
    server.routes().Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
    server.start();
    auto clock = std::make_shared<fakes::ManualClock>();
    HttpClient client(HttpClientOptions{.read_timeout = 0ms, .pool_idle_timeout = 90s, .clock = clock});
    auto body = run_task(runtime, [&]() -> Task<Result<std::string>> {
        // This exchange leaves its connection in the pool; the stalling one takes it again.
        if (auto first_use = co_await fetch(client, platform::http_request("GET", server.url())); !first_use)
            co_return fail(first_use.error());
        auto response = co_await client.send(platform::http_request("GET", server.url("/stall")));
        if (!response) co_return fail(response.error());
        auto first = co_await (*response)->next_chunk();
        if (!first) co_return fail(first.error());
        clock->advance(91s);
        // A second exchange, on a connection of its own, runs the client past the moved clock
        // while the first still waits for its rest.
        auto other = co_await fetch(client, platform::http_request("GET", server.url()));
        if (!other) co_return fail(other.error());
        gate.release();
        auto rest = co_await platform::http_response_bytes(**response);
        if (!rest) co_return fail(rest.error());
        co_return *first + *rest;
    }());
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "a");
}

TEST_F(HttpTest, TransportFailuresAnswerErrorTexts) {
    server.routes().Get("/cut", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
            sink.write("partial", 7);
            return false;  // closes the connection mid-body
        });
    });
    server.start();
    HttpClient client;
    auto cut = run_task(runtime, fetch(client, platform::http_request("GET", server.url("/cut"))));
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("error reading response body"), std::string::npos) << cut.error();

    const auto refused_url = "http://127.0.0.1:" + std::to_string(fakes::closed_loopback_port()) + "/";
    auto refused = run_task(runtime, fetch(client, platform::http_request("GET", refused_url)));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("error sending request"), std::string::npos) << refused.error();

    for (const std::string url : {"", "not a url", "file:///etc/hostname", "ftp://127.0.0.1/"}) {
        auto rejected = run_task(runtime, fetch(client, platform::http_request("GET", url)));
        EXPECT_FALSE(rejected) << url;
    }
}

TEST_F(HttpTest, CredentialsNeverAppearInErrorTexts) {
    HttpClient client;
    const auto port = std::to_string(fakes::closed_loopback_port());
    auto request = platform::http_request("POST", "http://user:hunter2@127.0.0.1:" + port + "/?key=abc123");
    platform::http_bearer_auth(request, "the-bearer-token");
    auto failed = run_task(runtime, fetch(client, std::move(request)));
    ASSERT_FALSE(failed);
    for (const char* secret : {"hunter2", "abc123", "the-bearer-token"})
        EXPECT_EQ(failed.error().find(secret), std::string::npos) << failed.error();
}

TEST_F(HttpTest, CancelEndsAWaitingReadAtOnce) {
    add_stalling_routes();
    server.start();
    HttpClient client;

    auto read_after_cancel = run_task(runtime, [&]() -> Task<Result<std::string>> {
        auto response = co_await client.send(platform::http_request("GET", server.url("/stall")));
        if (!response) co_return fail(response.error());
        auto first = co_await (*response)->next_chunk();
        std::thread([r = *response] {
            std::this_thread::sleep_for(20ms);
            r->cancel();
        }).detach();
        co_return co_await (*response)->next_chunk();
    }());
    ASSERT_FALSE(read_after_cancel);
    EXPECT_EQ(read_after_cancel.error(), platform::kHttpCancelled);

    auto cancel = std::make_shared<platform::CancelSignal>();
    auto request = platform::http_request("GET", server.url("/slow-head"));
    request.cancel = cancel;
    std::thread canceller([cancel] {
        std::this_thread::sleep_for(20ms);
        cancel->cancel();
    });
    auto before_head = run_task(runtime, client.send(std::move(request)));
    canceller.join();
    ASSERT_FALSE(before_head);
    EXPECT_EQ(before_head.error(), platform::kHttpCancelled);
}

// The process-wide client can finish an exchange after the runtime of the task awaiting it has
// gone (the program quitting, a test ending): nothing of that runtime may be touched then.
TEST_F(HttpTest, AnExchangeEndingAfterItsRuntimeLeavesTheRuntimeAlone) {
    std::atomic<bool> arrived{false};
    server.routes().Get("/held", [&](const httplib::Request&, httplib::Response& response) {
        arrived = true;
        gate.wait();
        response.set_content("late", "text/plain");
    });
    server.start();
    HttpClient client;
    std::atomic<bool> resumed{false};
    {
        platform::Runtime gone{1};
        gone.spawn([](HttpClient& client, std::string url, std::atomic<bool>& resumed) -> Task<void> {
            (void)co_await client.send(platform::http_request("GET", url));
            resumed = true;
        }(client, server.url("/held"), resumed));
        ASSERT_TRUE(testing::wait_until([&] { return arrived.load(); }, 5s));  // the task waits for the head
    }
    gate.release();  // the head arrives with no runtime left to resume on
    auto after = run_task(runtime, fetch(client, platform::http_request("GET", server.url("/held"))));
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->body, "late");
    EXPECT_FALSE(resumed);
}

TEST_F(HttpTest, JsonBodiesAndStatuses) {
    server.routes().Get("/json", [](const httplib::Request&, httplib::Response& response) {
        response.status = 503;
        response.set_content(R"({"error":"busy"})", "application/json");
    });
    server.routes().Get("/text", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("not json", "text/plain");
    });
    server.routes().Get("/deep", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(200, '[') + std::string(200, ']'), "application/json");
    });
    server.start();
    HttpClient client;
    auto read_json = [&](const std::string& path) {
        return run_task(runtime, [&]() -> Task<Result<platform::Json>> {
            auto response = co_await client.send(platform::http_request("GET", server.url(path)));
            if (!response) co_return fail(response.error());
            co_return co_await platform::http_response_json(**response);
        }());
    };
    auto busy = read_json("/json");
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_EQ((*busy)["error"], "busy");
    EXPECT_FALSE(read_json("/text"));
    EXPECT_FALSE(read_json("/deep"));  // past the nesting limit
}

TEST(HttpBuilders, FormBodiesArePercentEncoded) {
    auto request = platform::http_request("POST", "https://oauth2.example/token");
    platform::http_form_body(request, {{"code", "a b&c=d"}, {"redirect_uri", "http://127.0.0.1:5/cb"}, {"v", "~._-\xC3\xA9"}});
    EXPECT_EQ(request.body, "code=a%20b%26c%3Dd&redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcb&v=~._-%C3%A9");
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].second, "application/x-www-form-urlencoded");
}

TEST(HttpUrl, SchemeAndHostForTheLoopbackRule) {
    auto parsed = platform::http_url_parse("http://[::1]:8080/path");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme, "http");
    EXPECT_EQ(parsed->host, "::1");
    EXPECT_TRUE(platform::http_host_is_loopback(parsed->host));
    EXPECT_EQ(platform::http_url_parse("HTTPS://LocalHost/x")->host, "localhost");
    EXPECT_FALSE(platform::http_host_is_loopback("127.0.0.2"));
    EXPECT_FALSE(platform::http_host_is_loopback("example.com"));
    EXPECT_FALSE(platform::http_url_parse(""));
}

}  // namespace
}  // namespace tesvar
