/*
 * Runs HTTP exchanges through libcurl's multi interface on one background thread per client, while
 * coroutines wait for results. `send` checks the URL, builds a shared `Transfer` and configures
 * its easy handle, then posts an `add` command to the `Loop` and waits until the head arrives or
 * the exchange ends. On the transfer thread, curl's header and body callbacks fill the `Transfer`
 * under its mutex and wake the single stored waiter. `CurlResponse` snapshots the head and then
 * drains buffered body bytes, asking the thread to unpause a transfer it held back. The `run` loop
 * also enforces the read limit and shuts pooled connections that stay idle past the pool limit.
 */
#include "base/http.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "base/json.hpp"

namespace tesvar::platform {

namespace {

// Past this many unread body bytes the transfer pauses until the reader catches up.
constexpr size_t kMaxBufferedBody = 4 * 1024 * 1024;
// The thread wakes only for work: a command, a socket of a transfer, curl's own timers or a
// read limit falling due. Otherwise the poll still ends after this long, as curl's wait takes a
// count of milliseconds.
constexpr std::chrono::milliseconds kIdlePoll{24 * 3'600'000};

// curl_global_init must run before any easy or multi handle is made; call_once runs it for the
// first client only, even when several clients are built at the same time.
void curl_global_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Used for header-name lookup; strings of different lengths never match, and the cast keeps
// tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Removes trailing CR, LF, space and tab and leading space and tab, so "  Content-Type: x\r\n"
// becomes "Content-Type: x"; all-blank input gives an empty view.
std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// The URL as it may appear in an error text: no credentials, no query, no fragment.
std::string url_for_messages(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string shown = "<invalid URL>";
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        curl_url_set(parsed, CURLUPART_USER, nullptr, 0);
        curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(parsed, CURLUPART_QUERY, nullptr, 0);
        curl_url_set(parsed, CURLUPART_FRAGMENT, nullptr, 0);
        char* text = nullptr;
        if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK && text) shown = text;
        curl_free(text);
    }
    curl_url_cleanup(parsed);
    return shown;
}

// Whole seconds print as seconds and anything else as milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms" and 0 gives "0 s".
std::string format_limit(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
    return fmt::format("{} ms", limit.count());
}

}  // namespace

// ---- request builders ---------------------------------------------------------------------------

HttpRequest http_request(std::string method, std::string url) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    return request;
}

// Appends and never replaces, so repeated names are all sent; configure turns each pair into its
// own header line.
void http_header(HttpRequest& request, std::string name, std::string value) {
    request.headers.emplace_back(std::move(name), std::move(value));
}

void http_bearer_auth(HttpRequest& request, const std::string& token) {
    http_header(request, "Authorization", "Bearer " + token);
}

// Replaces any earlier body and adds a Content-Type header.
void http_json_body(HttpRequest& request, const Json& body) {
    http_header(request, "Content-Type", "application/json");
    request.body = json_serialize(body);
}

// Keeps letters, digits and "-._~" and writes every other byte as uppercase %XX, so "a b/é"
// becomes "a%20b%2F%C3%A9"; a space is %20, never '+'.
std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The body is rebuilt from scratch, with '&' only between pairs: {{"a","1"},{"b c","&"}} gives
// "a=1&b%20c=%26", and no fields give an empty body.
void http_form_body(HttpRequest& request, const std::vector<std::pair<std::string, std::string>>& fields) {
    http_header(request, "Content-Type", "application/x-www-form-urlencoded");
    request.body.clear();
    for (const auto& [name, value] : fields) {
        if (!request.body.empty()) request.body.push_back('&');
        request.body += percent_encode(name) + "=" + percent_encode(value);
    }
}

Result<HttpUrl> http_url_parse(const std::string& url) {
    // Scheme and host are read through curl's parser; both strings are freed and the handle is
    // cleaned up before any return that follows the parse.
    CURLU* parsed = curl_url();
    if (!parsed) return fail("out of memory");
    HttpUrl parts;
    const CURLUcode set = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
    char* scheme = nullptr;
    char* host = nullptr;
    if (set == CURLUE_OK && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        parts.scheme = scheme;
        std::string_view name = host;
        if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        parts.host.assign(name);
        std::ranges::transform(parts.host, parts.host.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    if (set != CURLUE_OK) return fail(fmt::format("invalid URL: {}", curl_url_strerror(set)));
    if (parts.scheme.empty() || parts.host.empty()) return fail("invalid URL: no scheme or host");
    return parts;
}

// Exact text match against a host from http_url_parse, which is already lowercased.
bool http_host_is_loopback(std::string_view host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

// ---- one exchange -------------------------------------------------------------------------------

namespace {

struct Loop;

// A connection as its two ports name it: ours and the peer's.
using ConnectionPorts = std::pair<long, long>;

// State shared by the transfer thread and the reader; everything below `mutex` is guarded by it
// (head_done and status are written on the transfer thread only, which reads them without it).
struct Transfer {
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
    }

    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::string url;
    std::string body;  // kept alive for curl while sending
    char error_buffer[CURL_ERROR_SIZE] = {};
    // Weak, so a transfer never keeps the client's loop alive; posting to a loop that is gone is
    // skipped.
    std::weak_ptr<Loop> loop;
    // The cancel signal whose waker this exchange installed; the waker is cleared when the
    // response or a failing send ends.
    std::shared_ptr<CancelSignal> cancel_token;

    // Owned by the transfer thread.
    std::shared_ptr<Clock> clock;
    // Set by the callbacks, by upload progress and by add and unpause; the read limit counts from
    // it.
    Clock::TimePoint last_activity;
    // Set by on_body when it pauses curl, and cleared only by the unpause command on the transfer
    // thread.
    bool paused = false;
    std::optional<ConnectionPorts> connection;  // the one it took

    std::mutex mutex;
    // Set once the final status is known; after that, header lines are treated as trailers.
    bool head_done = false;
    // Latched by finish_locked; failure left empty at that point means a clean end.
    bool finished = false;
    std::optional<std::string> failure;
    long status = 0;
    std::string reason;
    HttpHeaders headers;
    // Body bytes that next_chunk has not taken yet.
    std::string buffered;
    // At most one waiting coroutine; wait_until stores it, and whichever side makes progress takes
    // and runs it.
    std::move_only_function<void()> waiter;

    // Runs with `mutex` held; answers the waiter to resume after the lock is released.
    std::move_only_function<void()> finish_locked(std::optional<std::string> error) {
        // Only the first outcome counts: a cancel after a normal end, or an end after a cancel,
        // changes nothing and returns no waiter, so no waiter is resumed twice.
        if (finished) return nullptr;
        finished = true;
        failure = std::move(error);
        return std::exchange(waiter, nullptr);
    }

    // The wording depends on whether the head had arrived: before it the request failed, after it
    // the body read failed.
    std::string failure_text(std::string_view detail) const {
        if (!head_done) return fmt::format("error sending request for url ({}): {}", url_for_messages(url), detail);
        return fmt::format("error reading response body from {}: {}", url_for_messages(url), detail);
    }
};

// Every caller calls this after releasing the transfer's mutex, so the waiter never runs under
// that lock.
void resume(std::move_only_function<void()> waiter) {
    if (waiter) waiter();
}

// The command queue of the transfer thread; outlives the thread so that late cancels are harmless.
struct Loop {
    // add attaches the easy handle to the multi handle, remove detaches it, and unpause resumes a
    // transfer that on_body paused.
    enum class Op { add, remove, unpause };

    std::mutex mutex;
    CURLM* multi = nullptr;  // null once the thread ended
    std::deque<std::pair<Op, std::shared_ptr<Transfer>>> commands;
    bool stopping = false;

    // False once the thread has ended.
    bool post(Op op, std::shared_ptr<Transfer> transfer) {
        // The wakeup makes curl_multi_poll return at once, so the command is handled without
        // waiting out the poll time.
        std::lock_guard lock(mutex);
        if (!multi || stopping) return false;
        commands.emplace_back(op, std::move(transfer));
        curl_multi_wakeup(multi);
        return true;
    }
};

// Called by curl on the transfer thread with one header line at a time; returning anything but the
// line's length, such as 0 once the exchange is finished, makes curl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    // last_activity belongs to the transfer thread, so it is written without the mutex.
    transfer->last_activity = transfer->clock->now();
    std::move_only_function<void()> waiter;
    {
        std::lock_guard lock(transfer->mutex);
        if (transfer->finished) return 0;
        if (transfer->head_done) return length;  // trailers
        // A status line starts a new head and drops headers from an earlier one; "HTTP/1.1 404 Not
        // Found\r\n" gives reason "Not Found", while "HTTP/2 200\r\n" has no second space and
        // gives "".
        if (line.starts_with("HTTP/")) {
            transfer->headers.clear();
            const auto after_version = line.find(' ');
            const auto after_code = after_version == std::string_view::npos ? after_version : line.find(' ', after_version + 1);
            transfer->reason = after_code == std::string_view::npos ? "" : std::string(trim_line(line.substr(after_code + 1)));
        } else if (trim_line(line).empty()) {
            long code = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
            if (code / 100 == 1) return length;  // an interim response; the real head follows
            transfer->status = code;
            transfer->head_done = true;
            waiter = std::exchange(transfer->waiter, nullptr);
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            transfer->headers.emplace_back(std::string(trim_line(line.substr(0, colon))),
                                           std::string(trim_line(line.substr(colon + 1))));
        }
    }
    resume(std::move(waiter));
    return length;
}

// Body bytes arrive here on the transfer thread. Once 4 MiB are unread, curl is paused and the
// same data is delivered again after an unpause. The check comes before the append, so the buffer
// can pass the limit by one delivery.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::move_only_function<void()> waiter;
    {
        std::lock_guard lock(transfer->mutex);
        if (transfer->finished) return 0;  // cancelled: abort the transfer
        if (transfer->buffered.size() >= kMaxBufferedBody) {
            transfer->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // If body data comes before a head was marked done, the status is taken from curl here so
        // a waiting send still gets a head.
        if (!transfer->head_done) {
            long code = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
            transfer->status = code;
            transfer->head_done = true;
        }
        transfer->buffered.append(data, length);
        waiter = std::exchange(transfer->waiter, nullptr);
    }
    transfer->last_activity = transfer->clock->now();
    resume(std::move(waiter));
    return length;
}

// Waits on the calling coroutine's executor until `ready` holds (checked under the lock).
template <class Ready>
Task<void> wait_until(Transfer& transfer, Ready ready) {
    // The ready test and the storing of the waiter happen under one lock, so a callback that makes
    // progress after the test finds the waiter and wakes it. A condition that already holds still
    // posts the handler, so the coroutine resumes through its executor and not inline.
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        [&transfer, ready](auto handler) {
            std::unique_lock lock(transfer.mutex);
            if (ready()) {
                lock.unlock();
                asio::post(std::move(handler));
                return;
            }
            auto& context = asio::query(asio::get_associated_executor(handler), asio::execution::context);
            // The handler is posted to its own executor once the waiter runs, wrapped by
            // resume_while_alive for the handler's execution context.
            transfer.waiter = resume_while_alive(context, [handler = std::move(handler)]() mutable { asio::post(std::move(handler)); });
        },
        asio::use_awaitable);
}

// Can be called from any thread, such as a cancel signal or a response destructor; it records
// kHttpCancelled unless the exchange already ended, wakes any waiter, and asks the thread to
// detach the handle.
void cancel_transfer(const std::shared_ptr<Transfer>& transfer) {
    std::move_only_function<void()> waiter;
    {
        std::lock_guard lock(transfer->mutex);
        waiter = transfer->finish_locked(std::string(kHttpCancelled));
    }
    resume(std::move(waiter));
    // Does nothing more once the client is gone or stopping, because the lock fails or post
    // returns false.
    if (auto loop = transfer->loop.lock()) loop->post(Loop::Op::remove, transfer);
}

// The head is copied once at construction; body reads go through the shared Transfer.
class CurlResponse final : public HttpResponse {
public:
    explicit CurlResponse(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {
        std::lock_guard lock(transfer_->mutex);
        status_ = transfer_->status;
        reason_ = transfer_->reason;
        headers_ = transfer_->headers;
    }
    // The waker is cleared first so the cancel signal drops its stop callback; the cancel that
    // follows changes nothing for an exchange that already ended, and the thread ignores the
    // remove if the handle is already detached.
    ~CurlResponse() override {
        if (transfer_->cancel_token) transfer_->cancel_token->clear_waker();
        cancel();
    }

    long status() const override { return status_; }
    const std::string& reason() const override { return reason_; }
    const HttpHeaders& headers() const override { return headers_; }
    std::optional<std::string> header(std::string_view name) const override {
        for (const auto& [key, value] : headers_)
            if (iequals(key, name)) return value;
        return std::nullopt;
    }

    // Waits for data or the end and hands over everything buffered. An empty chunk after a clean
    // end marks the end of the body. A cancel fails at once and drops buffered bytes, but other
    // failures first deliver what is left and fail on the following call.
    Task<Result<std::string>> next_chunk() override {
        Transfer& transfer = *transfer_;
        co_await wait_until(transfer, [&transfer] { return !transfer.buffered.empty() || transfer.finished; });
        bool resume_transfer = false;
        std::string chunk;
        {
            std::lock_guard lock(transfer.mutex);
            if (transfer.failure && (*transfer.failure == kHttpCancelled || transfer.buffered.empty()))
                co_return fail(*transfer.failure);
            chunk = std::exchange(transfer.buffered, {});
            resume_transfer = !transfer.finished;
        }
        // A pause happens only once the buffer reaches kMaxBufferedBody, and only this method
        // shrinks the buffer, so a paused transfer always yields a chunk at least that large here;
        // a surplus unpause is ignored by the thread.
        if (resume_transfer && chunk.size() >= kMaxBufferedBody)
            if (auto loop = transfer.loop.lock()) loop->post(Loop::Op::unpause, transfer_);
        co_return chunk;
    }

    void cancel() override { cancel_transfer(transfer_); }

private:
    std::shared_ptr<Transfer> transfer_;
    long status_ = 0;
    std::string reason_;
    HttpHeaders headers_;
};

}  // namespace

// ---- the client ---------------------------------------------------------------------------------

namespace {

// Returns nothing for a socket that is not connected; families other than IPv4 and IPv6 report
// port 0.
std::optional<ConnectionPorts> connected_ports(curl_socket_t socket) {
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
        return std::nullopt;
    const auto port = [](const sockaddr_storage& address) -> long {
        if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        return 0;
    };
    return ConnectionPorts{port(local), port(peer)};
}

// A connection curl opened for the client.
struct PooledSocket {
    std::optional<ConnectionPorts> ports;        // learnt when a transfer on it ends
    std::optional<Clock::TimePoint> idle_since;  // when the last transfer on it ended
    bool shut = false;                           // for idleness; curl lets go of it at its next look
};

// The transfer thread's own view of one transfer.
struct Active {
    std::shared_ptr<Transfer> transfer;
    curl_off_t uploaded = 0;
};

}  // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
    // Shared so that transfers and the clock's jump hook can hold weak references that fail once
    // the client is gone.
    std::shared_ptr<Loop> loop = std::make_shared<Loop>();
    std::optional<std::string> start_error;
    std::thread thread;
    // The pool's connections by socket, touched only on the transfer thread (curl opens and
    // closes its sockets there).
    std::map<curl_socket_t, PooledSocket> sockets;
    // The earliest time an idle pooled connection falls due; max means none is pending.
    Clock::TimePoint next_idle_due = Clock::TimePoint::max();

    void run();
    void finish(const std::shared_ptr<Transfer>& transfer, std::optional<std::string> error);
    void transfer_ended(const Transfer& transfer);
    void close_idle_connections(const std::map<CURL*, Active>& active, Clock::TimePoint now);
};

namespace {

int on_socket_opened(void* client, curl_socket_t socket, curlsocktype purpose) {
    // Only sockets for primary connections are tracked; returning OK lets curl go on with the
    // socket.
    if (purpose == CURLSOCKTYPE_IPCXN) static_cast<HttpClient::Impl*>(client)->sockets.try_emplace(socket);
    return CURL_SOCKOPT_OK;
}

int on_socket_closing(void* client, curl_socket_t socket) {
    // Once this callback is installed, curl leaves closing the socket to it, so the entry is
    // dropped and the socket closed here.
    static_cast<HttpClient::Impl*>(client)->sockets.erase(socket);
    return ::close(socket);
}

// Just before a transfer sends its request on a connection, new or pooled.
int on_connection_taken(void* user, char*, char*, int peer_port, int local_port) {
    // Stored in (local, peer) order to match connected_ports; returning OK lets the request go
    // out.
    static_cast<Transfer*>(user)->connection = ConnectionPorts{local_port, peer_port};
    return CURL_PREREQFUNC_OK;
}

}  // namespace

void HttpClient::Impl::transfer_ended(const Transfer& transfer) {
    // With no pool limit, the socket callbacks are not installed, so connection stays empty and
    // this returns at once; a transfer that never reached sending also stops here.
    if (!transfer.connection) return;
    for (auto& [socket, entry] : sockets) {
        // Ports are learnt on first need and then compared; the first matching socket becomes
        // idle, e.g. ended at 10 s with a 30 s limit gives a due time of 40 s.
        if (!entry.ports) entry.ports = connected_ports(socket);
        if (entry.ports != transfer.connection) continue;
        entry.idle_since = options.clock->now();
        next_idle_due = std::min(next_idle_due, *entry.idle_since + options.pool_idle_timeout);
        return;
    }
}

// curl closes a pooled connection only when a later transfer looks into its pool, so an idle
// one would stay open until the next request. Here a connection that no transfer has used for
// the pool limit is shut down (the peer sees it close); curl drops the dead socket at its next
// look.
void HttpClient::Impl::close_idle_connections(const std::map<CURL*, Active>& active, Clock::TimePoint now) {
    // The due time is recomputed only from connections that stay idle; shut ones are skipped until
    // curl closes them and on_socket_closing erases them.
    next_idle_due = Clock::TimePoint::max();
    for (auto& [socket, entry] : sockets) {
        // A connection no transfer has finished on yet still belongs to the one that opened it.
        if (entry.shut || !entry.idle_since) continue;
        // One a transfer has taken again counts anew from that transfer's end.
        const bool in_use = std::ranges::any_of(active, [&](const auto& running) {
            return running.second.transfer->connection == entry.ports;
        });
        if (in_use) continue;
        // With idle_since 10 s and a 30 s limit, at now 45 s the socket is shut, while at now 35 s
        // it stays open and sets the next due time to 40 s.
        const auto due = *entry.idle_since + options.pool_idle_timeout;
        if (due <= now) {
            ::shutdown(socket, SHUT_RDWR);
            entry.shut = true;
        } else {
            next_idle_due = std::min(next_idle_due, due);
        }
    }
}

// A clean end with no head seen takes the status from curl and marks the head done, so send
// returns a response rather than an error; after a cancel, finish_locked leaves the first outcome
// in place.
void HttpClient::Impl::finish(const std::shared_ptr<Transfer>& transfer, std::optional<std::string> error) {
    std::move_only_function<void()> waiter;
    {
        std::lock_guard lock(transfer->mutex);
        if (!error && !transfer->head_done) {
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &transfer->status);
            transfer->head_done = true;
        }
        waiter = transfer->finish_locked(std::move(error));
    }
    resume(std::move(waiter));
}

// Each turn drains commands, shuts due idle connections, applies the commands, drives curl, ends
// finished and silent transfers, then polls until the next thing falls due. On stopping, every
// remaining transfer fails with a shutdown text.
void HttpClient::Impl::run() {
    CURLM* multi = loop->multi;
    std::map<CURL*, Active> active;

    // The pool bookkeeping reads the transfer's connection before the handle leaves the multi
    // handle and the active map.
    const auto detach = [&](CURL* easy) {
        transfer_ended(*active.at(easy).transfer);
        curl_multi_remove_handle(multi, easy);
        active.erase(easy);
    };

    while (true) {
        std::deque<std::pair<Loop::Op, std::shared_ptr<Transfer>>> commands;
        bool stopping = false;
        {
            std::lock_guard lock(loop->mutex);
            commands.swap(loop->commands);
            stopping = loop->stopping;
        }
        const auto now = options.clock->now();
        // What fell due while the thread slept closes before a new transfer can take it.
        if (next_idle_due <= now) close_idle_connections(active, now);
        for (auto& [op, transfer] : commands) {
            CURL* easy = transfer->easy;
            switch (op) {
                case Loop::Op::add: {
                    std::unique_lock lock(transfer->mutex);
                    // A transfer cancelled before the thread saw it is never started.
                    if (transfer->finished) break;
                    lock.unlock();
                    // The read limit starts counting when the transfer is added.
                    transfer->last_activity = now;
                    if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
                        finish(transfer, transfer->failure_text(curl_multi_strerror(added)));
                        break;
                    }
                    active.emplace(easy, Active{transfer});
                    break;
                }
                // A handle that already finished or was never added is not in active and is
                // ignored.
                case Loop::Op::remove:
                    if (active.contains(easy)) detach(easy);
                    break;
                case Loop::Op::unpause:
                    // Duplicate unpause commands are harmless; last_activity is reset so time
                    // spent paused does not count against the read limit.
                    if (active.contains(easy) && transfer->paused) {
                        transfer->paused = false;
                        transfer->last_activity = now;
                        curl_easy_pause(easy, CURLPAUSE_CONT);
                    }
                    break;
            }
        }
        // Commands queued before stopping are still applied before the loop exits.
        if (stopping) break;

        int running = 0;
        // The header and body callbacks run inside this call, on this thread.
        curl_multi_perform(multi, &running);
        int queued = 0;
        // Only completed transfers matter, and handles already removed are skipped; curl's error
        // buffer is preferred over the generic text for the failure detail.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const auto found = active.find(easy);
            if (found == active.end()) continue;
            const auto transfer = found->second.transfer;
            const CURLcode code = message->data.result;
            detach(easy);
            if (code == CURLE_OK) {
                finish(transfer, std::nullopt);
            } else {
                const std::string detail = transfer->error_buffer[0] ? transfer->error_buffer : curl_easy_strerror(code);
                finish(transfer, transfer->failure_text(detail));
            }
        }

        // Our read limit: silence from the peer, not the length of the exchange.
        auto wait = kIdlePoll;
        const auto checked = options.clock->now();
        // A zero read limit turns the check off. Paused transfers are exempt because they wait on
        // the reader, not the peer. With a 30 s limit and 12 s of silence, the poll waits at most
        // 18 s. Silent handles are collected first because detach erases from active.
        if (options.read_timeout.count() > 0) {
            std::vector<CURL*> silent;
            for (auto& [easy, entry] : active) {
                curl_off_t uploaded = 0;
                curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
                if (uploaded != entry.uploaded) {
                    entry.uploaded = uploaded;
                    entry.transfer->last_activity = checked;
                }
                if (entry.transfer->paused) continue;
                const auto deadline = entry.transfer->last_activity + options.read_timeout;
                if (deadline <= checked) silent.push_back(easy);
                else wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - checked));
            }
            // The failure text reads, e.g., "operation timed out: no data for 30 s while waiting
            // for the response" when no head has come yet.
            for (CURL* easy : silent) {
                const auto transfer = active.at(easy).transfer;
                detach(easy);
                // head_done is written on this thread only, so it is read here without the lock.
                finish(transfer, transfer->failure_text(fmt::format("operation timed out: no data for {}{}",
                                                                    format_limit(options.read_timeout),
                                                                    transfer->head_done ? "" : " while waiting for the response")));
            }
        }
        // A due time already past clamps the wait to 0, so the poll returns at once.
        if (next_idle_due != Clock::TimePoint::max())
            wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(next_idle_due - checked), std::chrono::milliseconds(0), wait);
        // -1 from curl means no timer is pending; otherwise curl's own timers cap the wait.
        long curl_wait = -1;
        curl_multi_timeout(multi, &curl_wait);
        if (curl_wait >= 0) wait = std::min(wait, std::chrono::milliseconds(curl_wait));
        // Returns early for socket activity or for a wakeup from post, from the destructor or from
        // a clock jump; 24 hours in milliseconds still fits in an int.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    // multi is nulled under the loop mutex so post and the clock hook stop using it before
    // cleanup; clearing the commands drops their Transfer references.
    for (auto& [easy, entry] : active) {
        curl_multi_remove_handle(multi, easy);
        finish(entry.transfer, entry.transfer->failure_text("the HTTP client was shut down"));
    }
    active.clear();
    {
        std::lock_guard lock(loop->mutex);
        loop->multi = nullptr;
        loop->commands.clear();
    }
    curl_multi_cleanup(multi);
}

// Without a clock the steady clock is used. The jump hook holds the loop weakly and does nothing
// after the client is gone. If the multi handle or thread cannot be made, start_error is set and
// multi stays null, so every send fails.
HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>()) {
    if (!options.clock) options.clock = steady_clock_source();
    impl_->options = options;
    // A jump of the clock can pass a read limit: the transfer thread looks again.
    options.clock->on_jump([weak = std::weak_ptr<Loop>(impl_->loop)] {
        auto loop = weak.lock();
        if (!loop) return;
        std::lock_guard lock(loop->mutex);
        if (loop->multi) curl_multi_wakeup(loop->multi);
    });
    curl_global_once();
    CURLM* multi = curl_multi_init();
    if (!multi) {
        impl_->start_error = "the HTTP client could not be created";
        return;
    }
    impl_->loop->multi = multi;
    try {
        // The raw Impl pointer stays valid for the thread's whole life because the destructor
        // joins it before impl_ is released.
        impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error& error) {
        impl_->loop->multi = nullptr;
        curl_multi_cleanup(multi);
        impl_->start_error = fmt::format("the HTTP client could not start its thread: {}", error.what());
    }
}

// Setting stopping under the loop mutex makes post refuse new work; the wakeup ends the poll and
// the join waits until run has failed every remaining transfer.
HttpClient::~HttpClient() {
    {
        std::lock_guard lock(impl_->loop->mutex);
        impl_->loop->stopping = true;
        if (impl_->loop->multi) curl_multi_wakeup(impl_->loop->multi);
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

const std::optional<std::string>& HttpClient::start_error() const { return impl_->start_error; }

namespace {

// Every setting of one exchange; an error text for a setting curl refuses.
Status configure(Transfer& transfer, HttpRequest& request, HttpClient::Impl& client) {
    const HttpClientOptions& options = client.options;
    CURL* easy = transfer.easy;
    CURLcode code = CURLE_OK;
    // The first option curl refuses stops all later settings, and only that error is reported.
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, transfer.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_DEFAULT_PROTOCOL, "https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_ERRORBUFFER, transfer.error_buffer);
    set(CURLOPT_PRIVATE, &transfer);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    // The pool limit is given to curl in whole seconds, rounded up with a minimum of 1: 1500 ms
    // gives 2 and 200 ms gives 1. Socket tracking is installed only when a pool limit is set.
    if (options.pool_idle_timeout.count() > 0) {
        set(CURLOPT_MAXAGE_CONN, std::max(1L, static_cast<long>((options.pool_idle_timeout.count() + 999) / 1000)));
        set(CURLOPT_SOCKOPTFUNCTION, &on_socket_opened);
        set(CURLOPT_SOCKOPTDATA, &client);
        set(CURLOPT_CLOSESOCKETFUNCTION, &on_socket_closing);
        set(CURLOPT_CLOSESOCKETDATA, &client);
        set(CURLOPT_PREREQFUNCTION, &on_connection_taken);
        set(CURLOPT_PREREQDATA, &transfer);
    }
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT reply is not the response head
    if (options.connect_timeout.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (request.timeout) set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
    if (!options.trusted_certificates.empty()) set(CURLOPT_CAINFO, options.trusted_certificates.c_str());

    // GET and HEAD send no body; any other method sends the request body, moved into the transfer
    // so it outlives the send, with its size given so bytes after an embedded NUL are sent too.
    if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST") set(CURLOPT_POST, 1L);
        else set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        transfer.body = std::move(request.body);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
        set(CURLOPT_POSTFIELDS, transfer.body.c_str());
    }

    // No "Expect: 100-continue" round trip before large bodies.
    transfer.header_list = curl_slist_append(transfer.header_list, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // An empty value uses curl's "Name;" form, which sends the header with no value, where
        // "Name:" would remove it.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer.header_list = curl_slist_append(transfer.header_list, line.c_str());
    }
    set(CURLOPT_HTTPHEADER, transfer.header_list);
    if (code != CURLE_OK) return fail(transfer.failure_text(curl_easy_strerror(code)));
    return {};
}

}  // namespace

// Validates the URL, builds and configures the transfer, hooks the cancel signal, posts it to the
// thread and waits for the head or the end. A failure after the head arrives still yields a
// response, and next_chunk reports the error.
Task<Result<std::shared_ptr<HttpResponse>>> HttpClient::send(HttpRequest request) {
    if (impl_->start_error) co_return fail(*impl_->start_error);
    // Checked here so that nothing is sent for a URL curl would complete by guessing.
    auto parsed = http_url_parse(request.url);
    if (!parsed) co_return fail(fmt::format("error sending request for url ({}): {}", url_for_messages(request.url), parsed.error()));
    if (parsed->scheme != "http" && parsed->scheme != "https")
        co_return fail(fmt::format("error sending request for url ({}): unsupported URL scheme {}", url_for_messages(request.url),
                                   parsed->scheme));
    auto transfer = std::make_shared<Transfer>();
    transfer->url = request.url;
    transfer->loop = impl_->loop;
    transfer->clock = impl_->options.clock;
    transfer->cancel_token = request.cancel;
    transfer->easy = curl_easy_init();
    if (!transfer->easy) co_return fail(transfer->failure_text("out of memory"));
    if (auto configured = configure(*transfer, request, *impl_); !configured) co_return fail(configured.error());

    if (request.cancel) {
        // The waker holds the transfer weakly, so it does not keep the exchange alive; if
        // set_waker refuses it, stop runs at once.
        auto stop = [weak = std::weak_ptr(transfer)] {
            if (auto alive = weak.lock()) cancel_transfer(alive);
        };
        if (!request.cancel->set_waker(stop)) stop();
    }
    if (!impl_->loop->post(Loop::Op::add, transfer)) co_return fail(transfer->failure_text("the HTTP client was shut down"));
    co_await wait_until(*transfer, [&transfer] { return transfer->head_done || transfer->finished; });

    std::unique_lock lock(transfer->mutex);
    // A cancel fails the send even when a head had arrived; the waker is cleared on this path,
    // while on success the response's destructor clears it.
    if (!transfer->head_done || (transfer->failure && *transfer->failure == kHttpCancelled)) {
        const std::string error = transfer->failure.value_or(transfer->failure_text("the HTTP client was shut down"));
        lock.unlock();
        if (request.cancel) request.cancel->clear_waker();
        co_return fail(error);
    }
    lock.unlock();
    co_return std::shared_ptr<HttpResponse>(std::make_shared<CurlResponse>(std::move(transfer)));
}

// Returns the start error instead of a client on which every send would fail.
Result<std::shared_ptr<HttpClient>> http_client_build(HttpClientOptions options) {
    auto client = std::make_shared<HttpClient>(options);
    if (client->start_error()) return fail(*client->start_error());
    return client;
}

// The three leading option durations are zero, and the constructor supplies the steady clock
// because none is given.
std::shared_ptr<HttpClient> http_client_new() {
    return std::make_shared<HttpClient>(HttpClientOptions{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                                          std::chrono::milliseconds(0)});
}

// ---- whole bodies -------------------------------------------------------------------------------

Task<Result<std::string>> http_response_bytes(HttpResponse& response) {
    // Reads until an empty chunk; the first chunk is moved rather than copied, and any error drops
    // the bytes read so far.
    std::string body;
    while (true) {
        auto chunk = co_await response.next_chunk();
        if (!chunk) co_return fail(chunk.error());
        if (chunk->empty()) co_return body;
        if (body.empty()) body = std::move(*chunk);
        else body += *chunk;
    }
}

// Errors from reading the body pass through unchanged, and parse errors are prefixed with "error
// decoding response body".
Task<Result<Json>> http_response_json(HttpResponse& response) {
    auto body = co_await http_response_bytes(response);
    if (!body) co_return fail(body.error());
    auto parsed = json_parse(*body);
    if (!parsed) co_return fail(fmt::format("error decoding response body: {}", parsed.error()));
    co_return parsed;
}

}  // namespace tesvar::platform
