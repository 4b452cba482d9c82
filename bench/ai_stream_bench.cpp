// Streamed AI answers: parsing throughput, work per chunk against the answer's size, and the
// latency a piece gains between the local server writing it and its channel send.
//   build/release/bench/ai_stream_bench
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ai_commands.hpp"

namespace {

using namespace tesvar;

// A model answer as the proxy streams it: short pieces, some with escapes, one event each.
std::string small_events(size_t bytes) {
    static const char* const kPieces[] = {"The ", "answer ", "is ", "to ", "use ", "a ", "map\\n", "with ",
                                          "\\\"keys\\\" ", "and ", "caf\\u00e9 ", "values. "};
    std::string body;
    for (size_t i = 0; body.size() < bytes; ++i) body += std::string("data: {\"t\":\"") + kPieces[i % 12] + "\"}\n\n";
    return body;
}

// Events whose answer text is at least `answer_bytes` long.
std::string events_with_answer(size_t answer_bytes) {
    for (size_t body = answer_bytes;; body += body / 16 + 64) {
        std::string events = small_events(body);
        AiStreamParser probe([](std::string_view) {});
        probe.feed(events);
        if (probe.answer().size() >= answer_bytes) return events;
    }
}

std::vector<std::string_view> chunks_of(std::string_view body, size_t size) {
    std::vector<std::string_view> chunks;
    for (size_t at = 0; at < body.size(); at += size) chunks.push_back(body.substr(at, size));
    return chunks;
}

void feed_all(const std::vector<std::string_view>& chunks) {
    size_t pieces = 0;
    AiStreamParser parser([&](std::string_view) { ++pieces; });
    for (const auto chunk : chunks) parser.feed(chunk);
    parser.finish();
    benchmark::DoNotOptimize(parser.answer().data());
    benchmark::DoNotOptimize(pieces);
}

// 1 MB of small events, in network-sized chunks.
void BM_ParseSmallEvents(benchmark::State& state) {
    const std::string body = small_events(1 << 20);
    const auto chunks = chunks_of(body, static_cast<size_t>(state.range(0)));
    for (auto _ : state) feed_all(chunks);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseSmallEvents)->Arg(1024)->Arg(16 * 1024);

// 1 MB of events of one shape, in 16 KB chunks: the proxy's compact form and the forms another
// writer of the same JSON may use (spaces, other keys before or after the piece).
std::string event_of_shape(int shape, std::string_view piece, size_t i) {
    const std::string text(piece);
    switch (shape) {
        case 0: return "data: {\"t\":\"" + text + "\"}\n\n";
        case 1: return "data: {\"t\": \"" + text + "\"}\n\n";
        case 2: return "data: { \"t\" : \"" + text + "\" }\n\n";
        case 3: return "data: {\"t\":\"" + text + "\",\"i\":" + std::to_string(i) + "}\n\n";
        case 4: return "data: {\"i\":" + std::to_string(i) + ",\"model\":\"m-1\",\"t\":\"" + text + "\"}\n\n";
        default: return "data: {\"t\":\"" + text + "\",\"meta\":{\"tokens\":[1,2.5e3,true,null],\"stop\":false}}\n\n";
    }
}

void BM_ParseEventShape(benchmark::State& state) {
    static const char* const kShapes[] = {"compact", "space", "spaces", "key_after", "keys_before", "nested_after"};
    static const char* const kPieces[] = {"The ", "answer ", "is ", "caf\\u00e9 ", "\\\"keys\\\" ", "map\\n"};
    const int shape = static_cast<int>(state.range(0));
    std::string body;
    for (size_t i = 0; body.size() < (1 << 20); ++i) body += event_of_shape(shape, kPieces[i % 6], i);
    const auto chunks = chunks_of(body, 16 * 1024);
    for (auto _ : state) feed_all(chunks);
    state.SetLabel(kShapes[shape]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseEventShape)->DenseRange(0, 5);

// One 1 MB event arriving in 1 KB chunks: the unfinished event is never rescanned.
void BM_OneLongEventInSmallChunks(benchmark::State& state) {
    const std::string body = "data: {\"t\":\"" + std::string(1 << 20, 'x') + "\"}\n\n";
    const auto chunks = chunks_of(body, 1024);
    for (auto _ : state) feed_all(chunks);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_OneLongEventInSmallChunks);

// Time for one ~256-byte chunk when the answer so far is 1 KB or 1 MB long.
void BM_ChunkAtAnswerSize(benchmark::State& state) {
    const std::string chunk = small_events(256);
    const std::string answer_so_far = events_with_answer(static_cast<size_t>(state.range(0)));
    auto prime = [&] {
        auto parser = std::make_unique<AiStreamParser>([](std::string_view) {});
        parser->feed(answer_so_far);
        return parser;
    };
    auto parser = prime();
    size_t fed = 0;
    for (auto _ : state) {
        parser->feed(chunk);
        if (++fed % 4096 == 0) {
            state.PauseTiming();
            parser = prime();
            state.ResumeTiming();
        }
    }
    state.counters["answer_bytes"] = static_cast<double>(prime()->answer().size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_ChunkAtAnswerSize)->Arg(1024)->Arg(1 << 20);

// ---- latency against a local server ---------------------------------------------------------------

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Records when each piece reaches the channel; the piece carries the server's write time.
class TimingChannel final : public platform::Channel {
public:
    bool send(const Json& message) override {
        const int64_t at = now_ns();
        delays.push_back(at - std::stoll(message.get<std::string>()));
        return true;
    }
    void close() override {}
    std::vector<int64_t> delays;
};

void BM_PieceLatencyLocalServer(benchmark::State& state) {
    constexpr int kEvents = 200;
    httplib::Server server;
    server.set_tcp_nodelay(true);  // each event leaves at once; curl sets the same on its side
    server.Post("/aiProxy", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < kEvents; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                const std::string event = "data: {\"t\":\"" + std::to_string(now_ns()) + "\"}\n\n";
                if (!sink.write(event.data(), event.size())) return false;
            }
            sink.done();
            return true;
        });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    ::setenv("AI_PROXY_URL", ("http://127.0.0.1:" + std::to_string(port) + "/aiProxy").c_str(), 1);

    platform::Runtime runtime(2);
    std::vector<int64_t> delays;
    for (auto _ : state) {
        auto channel = std::make_shared<TimingChannel>();
        std::promise<void> done;
        const Json body = proxy_request_body("chat", Json::array(), std::nullopt, std::nullopt);
        runtime.spawn([](std::shared_ptr<TimingChannel> channel, Json body, std::promise<void>& done) -> platform::Task<void> {
            (void)co_await stream_ai_request("token", std::move(body),
                                             [&](std::string_view piece) { send_text_piece(*channel, piece); });
            done.set_value();
        }(channel, body, done));
        done.get_future().wait();
        delays.insert(delays.end(), channel->delays.begin(), channel->delays.end());
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty()) {
        state.counters["median_us"] = static_cast<double>(delays[delays.size() / 2]) / 1000.0;
        state.counters["p99_us"] = static_cast<double>(delays[delays.size() * 99 / 100]) / 1000.0;
        state.counters["pieces"] = static_cast<double>(delays.size());
    }
    http_client_replace(ai_client_limits());
    server.stop();
    serving.join();
}
BENCHMARK(BM_PieceLatencyLocalServer)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
