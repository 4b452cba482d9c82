/*
 * Plays a browser for the loopback sign-in redirect: open_url records the address, reads the port
 * from redirect_uri and the state parameter, and starts one thread that runs the test's script
 * against that port. The thread first opens silent connections and waits until the program has
 * closed a given number of them, then sends each scripted raw request with {state} filled in and
 * stores its reply, optionally holds one more silent connection, and finally drains the first
 * ones. replies() and silent_closed_before_visits() join that thread, so they return only once the
 * whole script has run.
 */
#include "fakes/test_browser.hpp"

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "oauth.hpp"

namespace tesvar::fakes {
namespace {

// A connected socket to 127.0.0.1:port with a receive limit, or -1.
int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval limit{10, 0};  // never hang a test on a server that keeps quiet
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string read_to_end(int fd) {
    std::string reply;
    char buffer[4096];
    // Ends on end of stream, on an error, or when the ten-second receive limit expires with
    // nothing read.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(got));
    return reply;
}

// Marks each of `fds` the peer has closed (it never writes to them), until `count` are or ten
// seconds pass.
std::vector<bool> wait_for_closes(const std::vector<int>& fds, size_t count) {
    std::vector<bool> closed(fds.size(), false);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (static_cast<size_t>(std::ranges::count(closed, true)) < count && std::chrono::steady_clock::now() < give_up) {
        std::vector<pollfd> polled;
        for (const int fd : fds) polled.push_back({fd, POLLIN, 0});
        // A failed connection (-1) is ignored by poll, so it never counts as closed; with count 0
        // the loop never runs and all stay false.
        if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            char byte;
            // Readable with nothing to read (0), or an error, means the peer closed it.
            if (!closed[i] && polled[i].revents != 0 && ::recv(fds[i], &byte, 1, MSG_DONTWAIT) <= 0) closed[i] = true;
        }
    }
    return closed;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // Searching on past the inserted text means a replacement that contains the pattern is not
    // rescanned.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TestBrowser::~TestBrowser() {
    if (thread_.joinable()) thread_.join();
}

Status TestBrowser::open_url(const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
    }
    // The address is recorded even when the open is scripted to fail.
    if (open_error) return fail(*open_error);
    const auto query = parse_callback_query(url);
    const auto redirect = query.find("redirect_uri");
    if (redirect == query.end()) return {};
    const int port = std::stoi(redirect->second.substr(redirect->second.rfind(':') + 1));
    const std::string state = query.contains("state") ? query.at("state") : "";
    // The script fields are copied now, so changing them after this call does not affect this run.
    thread_ = std::thread([this, port, state, visits = visits, silent = silent_connection, silent_first = silent_first,
                           closes = closed_before_visits] {
        std::vector<int> holders;
        for (size_t i = 0; i < silent_first; ++i) holders.push_back(connect_loopback(port));
        const auto closed = wait_for_closes(holders, closes);
        {
            std::lock_guard lock(mutex_);
            silent_closed_ = closed;
        }
        for (const auto& visit : visits) {
            std::string reply;
            // A failed connection still records an empty reply, so replies stay one per visit in
            // order; MSG_NOSIGNAL below keeps a closed peer from raising SIGPIPE.
            if (const int fd = connect_loopback(port); fd >= 0) {
                const std::string request = replace_all(visit, "{state}", state);
                (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                reply = read_to_end(fd);
                ::close(fd);
            }
            std::lock_guard lock(mutex_);
            replies_.push_back(std::move(reply));
        }
        if (silent) {
            if (const int fd = connect_loopback(port); fd >= 0) {
                read_to_end(fd);  // until the program gives up on it
                ::close(fd);
            }
        }
        for (const int fd : holders) {
            read_to_end(fd);
            ::close(fd);
        }
    });
    return {};
}

std::vector<std::string> TestBrowser::replies() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return replies_;
}

std::vector<bool> TestBrowser::silent_closed_before_visits() {
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return silent_closed_;
}

std::vector<std::string> TestBrowser::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

// True when nothing accepts a connection on the port.
bool loopback_port_refuses(int port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

}  // namespace tesvar::fakes
