/*
 * Implements the scripted proxy: the constructor routes POST and GET on /aiProxy to one handler,
 * starts the local server and exports its URL in AI_PROXY_URL. Each request is recorded under
 * mutex_ as a ProxyCall and shown to the observer. It then takes the first queued reply whose op
 * is empty or equals the body's op. The reply's chunks are streamed by a chunked content provider,
 * and a stall end blocks on released_ until release(), release_one() or the longest_stall_
 * timeout. The destructor releases stalls before stopping the server, so stalled responses finish
 * instead of holding it until their timeout.
 */
#include "fakes/fake_ai_proxy.hpp"

#include <algorithm>
#include <cstdlib>

#include "ai_commands.hpp"

namespace tesvar::fakes {

ProxyReply ProxyReply::events(const std::vector<nlohmann::json>& objects, End end) {
    ProxyReply reply;
    // Each object becomes one server-sent event: for {"a":1} the chunk is `data: {"a":1}` followed
    // by two line feeds.
    for (const auto& object : objects) reply.chunks.push_back("data: " + object.dump() + "\n\n");
    reply.end = end;
    return reply;
}

ProxyReply ProxyReply::json(int status, const nlohmann::json& body) {
    // A single chunk holding the whole body; end stays done and op stays empty, so this reply
    // answers the next request of any op and completes normally.
    return ProxyReply{.status = status, .chunks = {body.dump()}, .content_type = "application/json"};
}

FakeAiProxy::FakeAiProxy(std::chrono::milliseconds longest_stall) : longest_stall_(longest_stall) {
    // One handler serves both methods and runs on the server's threads, so every shared field it
    // touches is guarded by mutex_.
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); };
    server_.routes().Post("/aiProxy", handler);
    server_.routes().Get("/aiProxy", handler);  // HEAD is routed here too
    server_.start();
    ::setenv("AI_PROXY_URL", url().c_str(), 1);
}

FakeAiProxy::~FakeAiProxy() {
    // Released first so any response stuck in a stall completes before the server is stopped.
    release();
    // Dropping the shared client closes its kept-alive connections (and undoes shortened limits),
    // so the server need not wait for them to time out.
    http_client_replace(ai_client_limits());
    server_.stop();
    ::unsetenv("AI_PROXY_URL");
}

void FakeAiProxy::reply(ProxyReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

void FakeAiProxy::clear_replies() {
    std::lock_guard lock(mutex_);
    replies_.clear();
}

std::vector<ProxyCall> FakeAiProxy::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeAiProxy::on_call(std::function<void(const ProxyCall&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void FakeAiProxy::release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
}

void FakeAiProxy::release_one() {
    std::lock_guard lock(mutex_);
    ++single_releases_;
    released_.notify_all();
}

void FakeAiProxy::stall() {
    std::unique_lock lock(mutex_);
    // Waits until release_ is set or a single release is pending, for at most longest_stall_; a
    // timeout yields false and consumes nothing.
    const bool released = released_.wait_for(lock, longest_stall_, [this] { return release_ || single_releases_ > 0; });
    // A global release leaves the counter alone; otherwise this stall uses up one single release,
    // so a release_one() made before any stall ends exactly the next stall to begin.
    if (released && !release_) --single_releases_;
}

void FakeAiProxy::serve(const httplib::Request& request, httplib::Response& response) {
    ProxyReply reply;
    {
        std::lock_guard lock(mutex_);
        // Recorded before matching, so HEAD requests and requests with no queued reply still
        // appear in calls().
        calls_.push_back(ProxyCall{request.method, request.get_header_value("Authorization"),
                                   request.get_header_value("Content-Type"),
                                   nlohmann::json::parse(request.body, nullptr, false), request.remote_port});
        // Parsing with exceptions off yields a discarded value for an empty or invalid body, which
        // is stored as null.
        if (calls_.back().body.is_discarded()) calls_.back().body = nullptr;
        const auto& body = calls_.back().body;
        // The op is read only from an object body with a string `op`; any other body counts as the
        // empty op and matches only replies queued without an op.
        const auto named = body.is_object() ? body.value("op", nlohmann::json()) : nlohmann::json();
        const std::string op = named.is_string() ? named.get<std::string>() : "";
        // The observer runs with mutex_ held, so it must not call this proxy's locking methods.
        if (observer_) observer_(calls_.back());
        // A HEAD (the program's connection prewarm) takes no scripted reply.
        const auto match = std::find_if(replies_.begin(), replies_.end(),
                                        [&](const ProxyReply& queued) { return queued.op.empty() || queued.op == op; });
        // The first fitting reply in queue order wins and replies for other ops keep their place;
        // with no match, the default ProxyReply stays: status 200, no chunks, an empty event
        // stream.
        if (request.method != "HEAD" && match != replies_.end()) {
            reply = std::move(*match);
            replies_.erase(match);
        }
    }
    response.status = reply.status;
    if (request.method == "HEAD") return;
    // The reply is captured by value so the provider can write it after the lock is gone;
    // returning false from the provider makes the server drop the connection, which is how `cut`
    // ends a body early.
    response.set_chunked_content_provider(reply.content_type, [this, reply](size_t, httplib::DataSink& sink) {
        for (const auto& chunk : reply.chunks)
            if (!sink.write(chunk.data(), chunk.size())) return false;
        if (reply.end == ProxyReply::End::cut) return false;
        // A stall keeps the response open after its chunks, then completes it once released or
        // timed out.
        if (reply.end == ProxyReply::End::stall) stall();
        sink.done();
        return true;
    });
}

}  // namespace tesvar::fakes
