#pragma once
// A real HTTP server on 127.0.0.1 (cpp-httplib) on a free port, for tests of the HTTP client and
// of the AI requests. Register routes on `routes()` before `start()`; stops when destroyed.
#include <httplib.h>

#include <string>
#include <thread>

namespace tesvar::fakes {

class LocalHttpServer {
public:
    LocalHttpServer() = default;
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;
    ~LocalHttpServer() { stop(); }

    httplib::Server& routes() { return server_; }

    // Binds a free loopback port and serves on a thread of its own.
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }

    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int closed_loopback_port();

}  // namespace tesvar::fakes
