#pragma once
// A scripted AI proxy on 127.0.0.1: answers each request with the next queued reply (an empty
// stream when none is queued) and records what it received. While alive, AI_PROXY_URL points at it.
#include <condition_variable>
#include <deque>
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
    FakeAiProxy();
    ~FakeAiProxy();

    void reply(ProxyReply reply);
    void clear_replies();
    std::vector<ProxyCall> calls();
    void release();  // ends every stall
    std::string url() const { return server_.url("/aiProxy"); }

private:
    void serve(const httplib::Request& request, httplib::Response& response);

    LocalHttpServer server_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::deque<ProxyReply> replies_;
    std::vector<ProxyCall> calls_;
};

}  // namespace tesvar::fakes
