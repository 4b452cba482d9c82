// The scripted AI proxy of the native tests as a program of its own, for the tests that drive the
// real program (point its AI_PROXY_URL at the address this prints as its first line):
//
//   tesvar_ai_proxy REPLIES.json CALLS.jsonl
//
// REPLIES.json is a list of replies, each served once, in order, to the first request of its op:
//   {"op": "chat", "status": 200, "events": [{"t": "a piece"}, ...], "end": "done" | "cut" | "stall"}
//   {"op": "suggestions", "status": 200, "json": {"text": "..."}}
// ("op" left out: any request; "status" left out: 200). A request no reply fits gets an empty
// stream. A stall holds its reply open after its events: SIGUSR1 ends one stall, SIGTERM or
// SIGINT ends them all and then the proxy. CALLS.jsonl gets one line per request as it arrives:
// {"method", "op", "bearer", "body"}, the bearer token itself left out.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_ai_proxy.hpp"

using tesvar::fakes::FakeAiProxy;
using tesvar::fakes::ProxyCall;
using tesvar::fakes::ProxyReply;
using Json = nlohmann::json;

namespace {

// Nothing here stalls past the test that started it; the limit only bounds a forgotten proxy.
constexpr auto kLongestStall = std::chrono::hours(1);

std::optional<ProxyReply::End> end_named(const std::string& name) {
    if (name == "done") return ProxyReply::End::done;
    if (name == "cut") return ProxyReply::End::cut;
    if (name == "stall") return ProxyReply::End::stall;
    return std::nullopt;
}

// One scripted reply, or a message saying what is wrong with it.
std::variant<ProxyReply, std::string> read_reply(const Json& entry) {
    if (!entry.is_object()) return std::string("a reply must be an object");
    const auto status = entry.value("status", Json(200));
    if (!status.is_number_integer() || status.get<int64_t>() < 100 || status.get<int64_t>() > 599)
        return std::string("\"status\" must be an HTTP status");
    const auto op = entry.value("op", Json(""));
    if (!op.is_string()) return std::string("\"op\" must be a text");
    const auto end = entry.value("end", Json("done"));
    const auto ends = end.is_string() ? end_named(end.get<std::string>()) : std::nullopt;
    if (!ends) return std::string("\"end\" must be \"done\", \"cut\" or \"stall\"");

    ProxyReply reply;
    if (entry.contains("json")) {
        if (entry.contains("events")) return std::string("a reply has \"events\" or \"json\", not both");
        reply = ProxyReply::json(status.get<int>(), entry["json"]);
    } else {
        const auto events = entry.value("events", Json::array());
        if (!events.is_array()) return std::string("\"events\" must be a list");
        reply = ProxyReply::events(events.get<std::vector<Json>>());
    }
    reply.status = status.get<int>();
    reply.end = *ends;
    reply.op = op.get<std::string>();
    return reply;
}

std::string call_line(const ProxyCall& call) {
    const auto named = call.body.is_object() ? call.body.value("op", Json()) : Json();
    return Json{{"method", call.method},
                {"op", named.is_string() ? named : Json()},
                {"bearer", call.authorization.rfind("Bearer ", 0) == 0 && call.authorization.size() > 7},
                {"body", call.body}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

int usage(const std::string& problem) {
    std::cerr << "tesvar_ai_proxy: " << problem << "\nusage: tesvar_ai_proxy REPLIES.json CALLS.jsonl\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage("expected two arguments");
    std::ifstream script(argv[1]);
    if (!script) return usage(std::string("cannot read ") + argv[1]);
    const auto replies = Json::parse(script, nullptr, false);
    if (!replies.is_array()) return usage(std::string(argv[1]) + " must hold a JSON list of replies");
    std::ofstream calls(argv[2], std::ios::trunc);
    if (!calls) return usage(std::string("cannot write ") + argv[2]);

    // Blocked before the server starts its threads, so only the wait below receives them.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGTERM, SIGINT, SIGUSR1}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    FakeAiProxy proxy(kLongestStall);
    for (size_t i = 0; i < replies.size(); ++i) {
        auto reply = read_reply(replies[i]);
        if (auto* problem = std::get_if<std::string>(&reply)) return usage("reply " + std::to_string(i) + ": " + *problem);
        proxy.reply(std::move(std::get<ProxyReply>(reply)));
    }
    proxy.on_call([&calls](const ProxyCall& call) { calls << call_line(call) << '\n' << std::flush; });
    std::cout << proxy.url() << std::endl;

    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (signal == SIGUSR1) {
            proxy.release_one();
            continue;
        }
        proxy.release();  // the destructor then stops the server
        return 0;
    }
}
