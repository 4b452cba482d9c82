#pragma once
// A scripted AI proxy on 127.0.0.1: answers each request with the next queued reply for its `op`
// (an empty stream when none is queued) and records what it received. While alive, AI_PROXY_URL
// points at it. tests/hosts/ai_proxy_main.cpp serves it as a program of its own.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/local_http_server.hpp"

namespace tesvar::fakes {

struct ProxyReply {
    enum class End { done, cut, stall };  // cut: the connection closes mid-body; stall: silence until released
    int status = 200;
    std::vector<std::string> chunks;  // written and flushed one by one
    End end = End::done;
    std::string content_type = "text/event-stream";
    std::string op;  // answers only requests whose body names this op; empty: any request

    // One `data:` event per object, each framed by LF LF.
    static ProxyReply events(const std::vector<nlohmann::json>& objects, End end = End::done);
    static ProxyReply json(int status, const nlohmann::json& body);
};

struct ProxyCall {
    std::string method;
    std::string authorization;
    std::string content_type;
    nlohmann::json body;  // null when the body was empty or not JSON
    int remote_port = 0;
};

class FakeAiProxy {
public:
    // A stall lasts until released, or `longest_stall` at most.
    explicit FakeAiProxy(std::chrono::milliseconds longest_stall = std::chrono::seconds(5));
    ~FakeAiProxy();

    void reply(ProxyReply reply);
    void clear_replies();
    std::vector<ProxyCall> calls();
    // Called with each call as it arrives, in arrival order (under the proxy's lock).
    void on_call(std::function<void(const ProxyCall&)> observer);
    void release();      // ends every stall, now and later
    void release_one();  // ends one stall: one waiting now, else the next to begin
    std::string url() const { return server_.url("/aiProxy"); }

private:
    void serve(const httplib::Request& request, httplib::Response& response);
    void stall();

    LocalHttpServer server_;
    std::chrono::milliseconds longest_stall_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    int single_releases_ = 0;
    std::deque<ProxyReply> replies_;
    std::vector<ProxyCall> calls_;
    std::function<void(const ProxyCall&)> observer_;
};

}  // namespace tesvar::fakes
