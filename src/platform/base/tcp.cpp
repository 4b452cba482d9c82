/*
 * Wraps asio sockets in coroutines that report failures instead of throwing. tcp_listen parses
 * "ip:port" and opens, binds and starts listening on an acceptor. TcpListener::accept then yields
 * TcpStream objects. Each stream writes whole byte ranges and hands out lines from its pending_
 * buffer. Bytes read past a line feed stay in pending_, so successive read_line calls on one
 * stream see the data in order. Every asio error is captured with redirect_error and turned into a
 * fail(...) result or a line's error text.
 */
#include "base/tcp.hpp"

#include <array>
#include <charconv>

#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>

namespace tesvar::platform {

Task<TcpLine> TcpStream::read_line() {
    std::array<char, kTcpReadBufferBytes> buffer;
    for (;;) {
        // A line is handed out only when its feed lies within the first kTcpMaxLineBytes bytes.
        // For example, a feed at offset 70,000 falls through to the cut below.
        if (const auto end = pending_.find('\n'); end != std::string::npos && end < kTcpMaxLineBytes) {
            TcpLine line{pending_.substr(0, end + 1), std::nullopt};
            pending_.erase(0, end + 1);
            co_return line;
        }
        // With no usable feed and at least 65,536 bytes buffered, the first 65,536 come back with
        // an error. The rest stays for the next call.
        if (pending_.size() >= kTcpMaxLineBytes) {
            TcpLine line{pending_.substr(0, kTcpMaxLineBytes), "the line is too long"};
            pending_.erase(0, kTcpMaxLineBytes);
            co_return line;
        }
        asio::error_code error;
        // Reads at most one buffer (8,192 bytes) per pass. redirect_error puts a failure into
        // `error` instead of throwing.
        const size_t read = co_await socket_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
        // Bytes that arrived together with an error are kept, so they go out in the final line.
        pending_.append(buffer.data(), read);
        if (error) {
            // End of stream is not an error: the leftover text, possibly empty, comes back with no
            // error. Other failures carry the system's message.
            TcpLine line{std::move(pending_), error == asio::error::eof ? std::nullopt : std::optional(error.message())};
            pending_.clear();
            co_return line;
        }
    }
}

Task<Status> TcpStream::write_all(std::string_view bytes) {
    asio::error_code error;
    co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return fail(error.message());
    co_return Status{};
}

Status TcpStream::shutdown_send() {
    asio::error_code error;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    if (error) return fail(error.message());
    return {};
}

void TcpStream::close() {
    asio::error_code ignored;
    socket_.close(ignored);
}

uint16_t TcpListener::port() const {
    asio::error_code error;
    const auto endpoint = acceptor_.local_endpoint(error);
    // A result of 0 also means the local endpoint could not be read.
    return error ? 0 : endpoint.port();
}

Task<Result<TcpStream>> TcpListener::accept() {
    asio::error_code error;
    auto socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return fail(error.message());
    co_return TcpStream(std::move(socket));
}

void TcpListener::close() {
    asio::error_code ignored;
    acceptor_.close(ignored);
}

Result<TcpListener> tcp_listen(const asio::any_io_executor& executor, std::string_view address) {
    // rfind takes the last colon, so an IPv6 literal such as "::1:8080" splits into "::1" and
    // "8080".
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("invalid socket address syntax");
    uint16_t port = 0;
    const auto port_text = address.substr(colon + 1);
    // The port text must be non-empty and consumed whole by from_chars, so "80x" is rejected.
    if (std::from_chars(port_text.data(), port_text.data() + port_text.size(), port).ptr != port_text.data() + port_text.size() ||
        port_text.empty())
        return fail("invalid socket address syntax");
    asio::error_code error;
    const auto ip = asio::ip::make_address(std::string(address.substr(0, colon)), error);
    if (error) return fail("invalid socket address syntax");

    asio::ip::tcp::acceptor acceptor(executor);
    const asio::ip::tcp::endpoint endpoint(ip, port);
    // Opens, binds and listens in that order. Each step's failure returns the system's message,
    // and the local acceptor is closed when it leaves scope.
    if (acceptor.open(endpoint.protocol(), error); error) return fail(error.message());
    if (acceptor.bind(endpoint, error); error) return fail(error.message());
    if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) return fail(error.message());
    return TcpListener(std::move(acceptor));
}

}  // namespace tesvar::platform
