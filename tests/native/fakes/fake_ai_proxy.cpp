#include "fakes/fake_ai_proxy.hpp"

#include <chrono>
#include <cstdlib>

#include "ai_commands.hpp"

namespace tesvar::fakes {

ProxyReply ProxyReply::events(const std::vector<nlohmann::json>& objects, End end) {
    ProxyReply reply;
    for (const auto& object : objects) reply.chunks.push_back("data: " + object.dump() + "\n\n");
    reply.end = end;
    return reply;
}

ProxyReply ProxyReply::json(int status, const nlohmann::json& body) {
    return ProxyReply{.status = status, .chunks = {body.dump()}, .content_type = "application/json"};
}

FakeAiProxy::FakeAiProxy() {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); };
    server_.routes().Post("/aiProxy", handler);
    server_.routes().Get("/aiProxy", handler);  // HEAD is routed here too
    server_.start();
    ::setenv("AI_PROXY_URL", url().c_str(), 1);
}

FakeAiProxy::~FakeAiProxy() {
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

void FakeAiProxy::release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
}

void FakeAiProxy::serve(const httplib::Request& request, httplib::Response& response) {
    ProxyReply reply;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(ProxyCall{request.method, request.get_header_value("Authorization"),
                                   request.get_header_value("Content-Type"),
                                   nlohmann::json::parse(request.body, nullptr, false), request.remote_port});
        if (calls_.back().body.is_discarded()) calls_.back().body = nullptr;
        if (!replies_.empty()) {
            reply = std::move(replies_.front());
            replies_.pop_front();
        }
    }
    response.status = reply.status;
    if (request.method == "HEAD") return;
    response.set_chunked_content_provider(reply.content_type, [this, reply](size_t, httplib::DataSink& sink) {
        for (const auto& chunk : reply.chunks)
            if (!sink.write(chunk.data(), chunk.size())) return false;
        if (reply.end == ProxyReply::End::cut) return false;
        if (reply.end == ProxyReply::End::stall) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, std::chrono::seconds(5), [this] { return release_; });
        }
        sink.done();
        return true;
    });
}

}  // namespace tesvar::fakes
