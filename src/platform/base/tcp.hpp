#pragma once
// TCP listening for local callbacks: a listener on one address and the streams it accepts,
// read line by line through a buffer. Every operation runs on the executor the listener was
// made with; cancelling an awaiting operation (a deadline) abandons it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "base/result.hpp"
#include "base/runtime.hpp"

namespace tesvar::platform {

// One line as read: its text up to and including the line feed, or what arrived before the
// stream ended or failed; `error` says why the line stopped early. A line longer than
// `kTcpMaxLineBytes` is cut there and reported as an error.
struct TcpLine {
    std::string text;
    std::optional<std::string> error;
};

inline constexpr size_t kTcpReadBufferBytes = 8'192;
inline constexpr size_t kTcpMaxLineBytes = 65'536;

class TcpStream {
public:
    explicit TcpStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

    Task<TcpLine> read_line();
    Task<Status> write_all(std::string_view bytes);
    // Ends the sending side; the peer reads the end of the stream.
    Status shutdown_send();
    void close();

private:
    asio::ip::tcp::socket socket_;
    std::string pending_;  // read past the last line handed out
};

class TcpListener {
public:
    explicit TcpListener(asio::ip::tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}

    uint16_t port() const;
    Task<Result<TcpStream>> accept();
    // Stops listening: the port refuses connections from now on.
    void close();

private:
    asio::ip::tcp::acceptor acceptor_;
};

// Listens on "address:port" (an IP literal; port 0 picks a free one), or the system's error text.
Result<TcpListener> tcp_listen(const asio::any_io_executor& executor, std::string_view address);

}  // namespace tesvar::platform
