// A hundred streamed answers at once through the one shared HTTP client, against a real server
// on 127.0.0.1 that holds every stream until all hundred are in flight: each answer arrives
// whole and in order, and none waits for another to finish.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <iostream>
#include <set>

#include <fmt/ranges.h>

#include "ai_commands.hpp"
#include "assist.hpp"
#include "fakes/test_app.hpp"
#include "fakes/local_http_server.hpp"
#include "fakes/recording_reply.hpp"
#include "fakes/run_task.hpp"
#include "fakes/test_support.hpp"
#include "shell_commands.hpp"
#include "base/runtime.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;

constexpr int kStreams = 100;
constexpr int kPieces = 20;

std::string piece(int stream, int index) { return fmt::format("{}:{} ", stream, index); }

// The proxy's side: the first piece at once, the rest only when every stream has begun (and,
// when held, once released). Streams are numbered in the order they arrive.
class ConcurrentProxy {
public:
    explicit ConcurrentProxy(bool held = false) : released_(!held) {
        server.routes().new_task_queue = [] { return new httplib::ThreadPool(kStreams + 8); };
        server.routes().Post("/aiProxy", [this](const httplib::Request&, httplib::Response& response) {
            const int stream = numbered_++;
            response.set_chunked_content_provider("text/event-stream", [this, stream](size_t, httplib::DataSink& sink) {
                const auto event = [&](int index) {
                    const auto text = "data: " + Json{{"t", piece(stream, index)}}.dump() + "\n\n";
                    return sink.write(text.data(), text.size());
                };
                if (!event(0)) return false;
                arrive_and_wait();
                for (int index = 1; index < kPieces; ++index)
                    if (!event(index)) return false;
                sink.done();
                return true;
            });
        });
        server.start();
    }

    ~ConcurrentProxy() { release(); }

    bool all_arrived() {
        std::lock_guard lock(mutex_);
        return arrived_ == kStreams;
    }
    int received() const { return numbered_; }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        everyone_.notify_all();
    }
    fakes::LocalHttpServer server;

private:
    void arrive_and_wait() {
        std::unique_lock lock(mutex_);
        if (++arrived_ == kStreams) everyone_.notify_all();
        // Bounded: a client that serves streams one after another fails the test, not hangs it.
        everyone_.wait_for(lock, 30s, [this] { return arrived_ == kStreams && released_; });
    }

    std::atomic<int> numbered_{0};
    std::mutex mutex_;
    std::condition_variable everyone_;
    int arrived_ = 0;
    bool released_;
};

// The pieces of one stream, whichever number the server gave it; -1 when they are not one
// stream's pieces in order.
int stream_number(const std::vector<std::string>& pieces) {
    if (pieces.size() != kPieces) return -1;
    const int stream = std::atoi(pieces[0].c_str());
    for (int index = 0; index < kPieces; ++index)
        if (pieces[index] != piece(stream, index)) return -1;
    return stream;
}

TEST(AiLoad, AHundredConcurrentStreamsArriveWholeAndInOrder) {
    ConcurrentProxy proxy;
    testing::ScopedEnv endpoint("AI_PROXY_URL", proxy.server.url("/aiProxy"));
    platform::Runtime runtime;

    struct Stream {
        std::vector<std::string> pieces;
        AiStreamOutcome outcome;
    };
    std::vector<Stream> streams(kStreams);
    std::vector<std::future<void>> ended;
    for (int i = 0; i < kStreams; ++i) {
        ended.push_back(fakes::start_task(runtime, [](int i, Stream& stream) -> platform::Task<void> {
            Json body = proxy_request_body("chat", Json::array({user_turn(Json::array({text_part(std::to_string(i))}))}),
                                           std::nullopt, std::nullopt);
            stream.outcome = co_await stream_ai_request("load-token", std::move(body),
                                                        [&stream](std::string_view piece) { stream.pieces.emplace_back(piece); });
        }(i, streams[i])));
    }
    for (auto& end : ended) ASSERT_EQ(end.wait_for(60s), std::future_status::ready);

    EXPECT_TRUE(proxy.all_arrived()) << "the streams were not all in flight at once: the server received " << proxy.received();
    std::set<int> numbers;
    for (int i = 0; i < kStreams; ++i) {
        const int number = stream_number(streams[i].pieces);
        EXPECT_GE(number, 0) << i << ": " << fmt::format("{}", fmt::join(streams[i].pieces, "|"));
        numbers.insert(number);
        EXPECT_EQ(streams[i].outcome.end, AiStreamEnd::complete) << i << ": " << streams[i].outcome.text;
        EXPECT_EQ(streams[i].outcome.text, fmt::format("{}", fmt::join(streams[i].pieces, ""))) << i;
    }
    EXPECT_EQ(numbers.size(), size_t(kStreams));  // each stream got its own answer
    http_client_replace(ai_client_limits());  // closes the hundred kept-alive connections
}

// Signing out while a hundred answers stream: the Assist answers (three may run at once) stop
// with "Answer stopped." while the server still holds every stream; the chat answers, which
// already hold the token, go on and finish whole once the server lets them.
TEST(AiLoad, SigningOutStopsEveryAssistStreamAmongAHundred) {
    ConcurrentProxy proxy(/*held=*/true);
    testing::ScopedEnv endpoint("AI_PROXY_URL", proxy.server.url("/aiProxy"));
    fakes::TestApp fixture;
    platform::App& app = fixture.app;
    const auto state = fixture.state;
    state->bearer_token.set("load-token");

    constexpr int kAssists = 3;
    using Clock = std::chrono::steady_clock;
    struct Answer {
        std::shared_ptr<fakes::RecordingChannel> channel = std::make_shared<fakes::RecordingChannel>();
        std::future<Result<Json>> result;
        Clock::time_point ended;
    };
    std::vector<Answer> answers(kStreams);
    for (int i = 0; i < kStreams; ++i) {
        const bool assist = i < kAssists;
        platform::CommandRequest request;
        request.name = assist ? "assist_stream" : "gemini_chat_stream";
        request.args = assist ? Json{{"request", {{"id", fmt::format("a{}", i)}, {"question", "Q?"}, {"evidence", "E"},
                                                  {"includeScreen", false}, {"research", false}, {"outputLanguage", "English"}}},
                                     {"onEvent", "__CHANNEL__:1"}}
                              : Json{{"message", "M"}, {"onEvent", "__CHANNEL__:1"}};
        request.open_channel = [channel = answers[i].channel](uint64_t) -> std::shared_ptr<platform::Channel> { return channel; };
        CommandContext context{app, state, std::move(request)};
        auto answering = [](CommandContext context, bool assist, Answer& answer) -> platform::Task<Result<Json>> {
            // No co_await inside a conditional expression: g++ 12 mishandles its temporaries.
            Result<Json> outcome = fail("");
            if (assist) outcome = co_await assist_stream(std::move(context));
            else outcome = co_await gemini_chat_stream(std::move(context));
            answer.ended = Clock::now();
            co_return outcome;
        };
        answers[i].result = fakes::start_task(app.runtime(), answering(std::move(context), assist, answers[i]));
    }
    ASSERT_TRUE(testing::wait_until(
        [&] { return std::ranges::all_of(answers, [](const Answer& a) { return !a.channel->received().empty(); }); }, 30s))
        << "not every answer began";

    auto sign_out = CommandContext{app, state, platform::CommandRequest{.name = "auth_set_token", .args = Json{{"token", nullptr}}}};
    const auto signed_out = Clock::now();
    ASSERT_TRUE(auth_set_token(sign_out));
    Clock::time_point last_stop = signed_out;
    for (int i = 0; i < kAssists; ++i) {
        ASSERT_EQ(answers[i].result.wait_for(10s), std::future_status::ready) << i;
        const auto outcome = answers[i].result.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), kAnswerStopped);
        last_stop = std::max(last_stop, answers[i].ended);
    }
    // The server still holds every stream: the Assist answers ended because they were stopped.
    for (int i = kAssists; i < kStreams; ++i) EXPECT_NE(answers[i].result.wait_for(0s), std::future_status::ready) << i;
    std::cout << fmt::format("sign-out stopped {} Assist streams among {} in {:.1f} ms\n", kAssists, kStreams,
                             std::chrono::duration<double, std::milli>(last_stop - signed_out).count());

    proxy.release();
    for (int i = kAssists; i < kStreams; ++i) {
        ASSERT_EQ(answers[i].result.wait_for(60s), std::future_status::ready) << i;
        const auto outcome = answers[i].result.get();
        ASSERT_TRUE(outcome) << i << ": " << outcome.error();
        std::vector<std::string> pieces;
        for (const auto& message : answers[i].channel->received()) pieces.push_back(message.get<std::string>());
        EXPECT_GE(stream_number(pieces), 0) << i;
    }
    http_client_replace(ai_client_limits());
}

}  // namespace
}  // namespace tesvar
