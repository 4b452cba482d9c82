#pragma once
// A real HTTP server on 127.0.0.1 (cpp-httplib) on a free port, for tests of the HTTP client and
// of the AI requests. Register routes on `routes()` before `start()`; stops when destroyed.
#include <httplib.h>
#include <sys/socket.h>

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
        socket_t listening = INVALID_SOCKET;
        server_.set_socket_options([&listening](socket_t socket) {
            httplib::default_socket_options(socket);
            listening = socket;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        server_.set_socket_options(httplib::default_socket_options);
        // The packaged library listens with a backlog of five, whatever its header says: in a
        // burst of connections the rest wait for the client's SYN retries, 1 s, 3 s, 7 s... apart.
        // Listening again on the socket raises the backlog.
        if (listening != INVALID_SOCKET) ::listen(listening, kBacklog);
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
    static constexpr int kBacklog = 512;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then closed).
int closed_loopback_port();

}  // namespace tesvar::fakes
