// The AI client against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "ai_commands.hpp"
#include "fakes/fake_ai_proxy.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/run_task.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAiProxy;
using fakes::ProxyReply;
using fakes::run_task;
using End = ProxyReply::End;

// Gathers every piece the sink receives, in arrival order, beside the final outcome. A test can
// then compare what was delivered during the stream with what the outcome reports at the end.
struct Streamed {
    std::vector<std::string> pieces;
    AiStreamOutcome outcome;
};

// Each test gets its own runtime and fake proxy. Replies queued with proxy.reply are used up one
// per request, in queue order, as the tests that queue several replies and then stream several
// times rely on.
class AiProxyTest : public ::testing::Test {
protected:
    // Runs stream_ai_request to its end with the token "token-123". Other tests search logs and
    // error texts for that token to show it never appears there. The sink captures result by
    // reference, which holds because run_task returns only once the task has finished.
    Streamed stream(Json body = Json{{"op", "chat"}}, CancelHandle stop = nullptr) {
        Streamed result;
        result.outcome = run_task(runtime, stream_ai_request("token-123", std::move(body),
                                                             [&](std::string_view piece) { result.pieces.emplace_back(piece); },
                                                             std::move(stop)));
        return result;
    }

    platform::Runtime runtime{2};
    FakeAiProxy proxy;
};

TEST_F(AiProxyTest, StreamsPiecesAndSendsTheTokenAndBody) {
    // Every byte in its own chunk: events and a two-byte character are split on the wire.
    ProxyReply reply;
    for (const char c : std::string("data: {\"t\":\"Hel\"}\n\ndata: {\"t\":\"l\xC3\xB6\"}\n\ndata: [DONE]\n\n"))
        reply.chunks.emplace_back(1, c);
    proxy.reply(reply);
    const Json body = proxy_request_body("chat", Json::array({user_turn(Json::array({text_part("hi")}))}), "sys", std::nullopt);
    const auto got = stream(body);
    // The [DONE] event ends the stream as complete, and the outcome text is the pieces joined:
    // "Hel" + "lö" gives "Hellö".
    EXPECT_EQ(got.outcome.end, AiStreamEnd::complete);
    EXPECT_EQ(got.outcome.text, "Hell\xC3\xB6");
    // The two-byte ö (C3 B6) arrives split over two chunks, yet it is delivered whole inside the
    // second piece.
    EXPECT_EQ(got.pieces, (std::vector<std::string>{"Hel", "l\xC3\xB6"}));

    const auto calls = proxy.calls();
    // The proxy records each request it gets. One stream sends exactly one POST whose bearer
    // header is built from the token.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].authorization, "Bearer token-123");
    EXPECT_EQ(calls[0].content_type, "application/json");
    EXPECT_EQ(calls[0].body, body);
}

// The three replies are used by the three stream calls in order. Text followed by an ordinary
// error gives partial, with the marker added to the text and also delivered as a last piece. An
// error before any text gives failed, with the error as the text. Text followed by an error that
// the rate-limit check matches (it contains "Quota", which that check reads in any case) fails in
// spite of the text.
TEST_F(AiProxyTest, ErrorEventsDecideTheOutcome) {
    const std::string marker(kPartialAnswerMarker);
    proxy.reply(ProxyReply::events({{{"t", "Part"}}, {{"error", "model connection closed"}}}));
    proxy.reply(ProxyReply::events({{{"error", "model unavailable"}}}));
    proxy.reply(ProxyReply::events({{{"t", "Part"}}, {{"error", "Resource exhausted: Quota"}}}));
    // Capture starts before the streams so that the warning logged for the partial stream is
    // recorded.
    fakes::LogCapture log;
    const auto partial = stream();
    EXPECT_EQ(partial.outcome.end, AiStreamEnd::partial);
    EXPECT_EQ(partial.outcome.text, "Part" + marker);
    EXPECT_EQ(partial.pieces, (std::vector<std::string>{"Part", marker}));
    const auto before_text = stream();
    EXPECT_EQ(before_text.outcome.end, AiStreamEnd::failed);
    EXPECT_EQ(before_text.outcome.text, "model unavailable");
    const auto limited = stream();
    EXPECT_EQ(limited.outcome.end, AiStreamEnd::failed);
    EXPECT_EQ(limited.outcome.text, "Resource exhausted: Quota");

    const auto written = log.text();
    EXPECT_NE(written.find("[tesvar_lib::ai][WARN] [ai] Stream ended early; marking partial response. Cause: model connection closed"),
              std::string::npos)
        << written;
    // The bearer token must appear nowhere in the log, not even in the cause quoted from the
    // proxy.
    EXPECT_EQ(written.find("token-123"), std::string::npos);
}

// For any status outside success, the streaming path and the one-shot path must give the same
// error. A non-blank "error" string is kept exactly, surrounding spaces included. A blank one, a
// missing key, an HTML body or an empty body all fall back to "AI request failed (status)". No
// piece is ever delivered.
TEST_F(AiProxyTest, StatusOutsideSuccessFailsWithTheProxyTextOrTheStatus) {
    struct Case {
        ProxyReply reply;
        std::string error;
    };
    const Case cases[] = {
        {ProxyReply::json(401, {{"error", "Invalid ID token"}}), "Invalid ID token"},
        {ProxyReply::json(429, {{"error", " Too many requests "}}), " Too many requests "},
        {ProxyReply::json(500, {{"error", "   "}}), "AI request failed (500)"},
        {ProxyReply::json(503, {{"message", "down"}}), "AI request failed (503)"},
        {ProxyReply{.status = 502, .chunks = {"<html>Bad gateway</html>"}, .content_type = "text/html"}, "AI request failed (502)"},
        {ProxyReply{.status = 404}, "AI request failed (404)"},
    };
    for (const auto& c : cases) {
        // Each request uses up one queued reply, so the same reply is queued again before the
        // one-shot call further down.
        proxy.reply(c.reply);
        const auto got = stream();
        EXPECT_EQ(got.outcome.end, AiStreamEnd::failed) << c.error;
        EXPECT_EQ(got.outcome.text, c.error);
        EXPECT_TRUE(got.pieces.empty());
        proxy.reply(c.reply);
        auto text = run_task(runtime, call_ai_text("t", "suggestions", Json::array(), std::nullopt, std::nullopt));
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error(), c.error);
    }
}

TEST_F(AiProxyTest, BrokenStreamsFailAndDropTheTextSoFar) {
    // The 300 ms read timeout makes the stalled reply fail quickly instead of waiting for the
    // client's usual timeout.
    http_client_replace(platform::HttpClientOptions{.read_timeout = 300ms});
    proxy.reply(ProxyReply::events({{{"t", "before the silence"}}}, End::stall));
    const auto stalled = stream();
    // A stall that outlasts the read timeout fails, and the outcome text is the timeout error
    // rather than the text so far. The piece that was already delivered is not taken back.
    EXPECT_EQ(stalled.outcome.end, AiStreamEnd::failed);
    EXPECT_NE(stalled.outcome.text.find("timed out"), std::string::npos) << stalled.outcome.text;
    EXPECT_EQ(stalled.pieces, (std::vector<std::string>{"before the silence"}));  // delivered pieces stay delivered
    // Releases the stalled reply before the next one is queued.
    proxy.release();

    // End::cut closes the body partway through. The client reports this as a failed read, not as a
    // complete stream.
    proxy.reply(ProxyReply::events({{{"t", "half"}}}, End::cut));
    const auto cut = stream();
    EXPECT_EQ(cut.outcome.end, AiStreamEnd::failed);
    EXPECT_NE(cut.outcome.text.find("error reading response body"), std::string::npos) << cut.outcome.text;
}

// AI_PROXY_URL overrides the endpoint. A closed loopback port fails when the request is sent. An
// empty value, or one with no scheme, is an invalid URL. Plain http to a host that is not loopback
// is refused with "must use https". Both paths report the same cause, and neither names the token.
TEST_F(AiProxyTest, EndpointErrorsSendNothing) {
    const auto port = std::to_string(fakes::closed_loopback_port());
    struct Case {
        std::string url;
        std::string contains;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/aiProxy", "error sending request"},
        {"", "invalid URL"},
        {"http://proxy.example.com/aiProxy", "must use https"},
        {"proxy.example.com/aiProxy", "invalid URL"},  // never guessed to be plain http
    };
    for (const auto& c : cases) {
        ::setenv("AI_PROXY_URL", c.url.c_str(), 1);
        const auto got = stream();
        EXPECT_EQ(got.outcome.end, AiStreamEnd::failed) << c.url;
        EXPECT_NE(got.outcome.text.find(c.contains), std::string::npos) << c.url << ": " << got.outcome.text;
        EXPECT_EQ(got.outcome.text.find("token-123"), std::string::npos);
        auto text = run_task(runtime, call_ai_text("token-123", "summary", Json::array(), std::nullopt, std::nullopt));
        ASSERT_FALSE(text);
        EXPECT_NE(text.error().find(c.contains), std::string::npos) << text.error();
    }
    ::unsetenv("AI_PROXY_URL");
    // Once the variable is removed, the endpoint falls back to the TESVAR_AI_PROXY_URL macro.
    EXPECT_EQ(ai_proxy_url(), TESVAR_AI_PROXY_URL);
}

// The sink cancels from a detached thread after the first piece. The cancel therefore arrives
// while the client waits on a stalled connection, and the outcome must be stopped without waiting
// for the read timeout. The thread holds its own shared_ptr copy, so the signal outlives this
// scope if needed.
TEST_F(AiProxyTest, CancelStopsAStreamWithoutWaitingForTheNextChunk) {
    proxy.reply(ProxyReply::events({{{"t", "first"}}}, End::stall));
    auto stop = std::make_shared<CancelSignal>();
    std::vector<std::string> pieces;
    const auto outcome = run_task(runtime, stream_ai_request("t", Json{{"op", "chat"}}, [&](std::string_view piece) {
        pieces.emplace_back(piece);
        std::thread([stop] { stop->cancel(); }).detach();
    }, stop));
    EXPECT_EQ(outcome.end, AiStreamEnd::stopped);
    EXPECT_EQ(pieces, std::vector<std::string>{"first"});

    // Cancelled before it starts: nothing is sent.
    const auto calls = proxy.calls().size();
    // The signal is already cancelled, so the request ends as stopped, and the unchanged call
    // count shows nothing reached the proxy.
    EXPECT_EQ(stream(Json{{"op", "chat"}}, stop).outcome.end, AiStreamEnd::stopped);
    EXPECT_EQ(proxy.calls().size(), calls);
    proxy.release();
}

// Four replies for four calls. A "text" string is returned as is. A null or missing "text" gives
// an empty string, not an error. A body that is not JSON fails with a decode error. The recorded
// body carries systemInstruction and sessionId because both were given.
TEST_F(AiProxyTest, OneShotReplies) {
    proxy.reply(ProxyReply::json(200, {{"text", "Summary text"}}));
    proxy.reply(ProxyReply::json(200, {{"text", nullptr}}));
    proxy.reply(ProxyReply::json(200, {{"other", 1}}));
    proxy.reply(ProxyReply{.chunks = {"not json"}, .content_type = "text/plain"});
    const auto call = [&] {
        return run_task(runtime, call_ai_text("t", "summary", Json::array({text_part("p")}), "sys", "session-1"));
    };
    EXPECT_EQ(call().value(), "Summary text");
    EXPECT_EQ(call().value(), "");
    EXPECT_EQ(call().value(), "");
    auto broken = call();
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("error decoding response body"), std::string::npos) << broken.error();
    const auto calls = proxy.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].body, (Json{{"op", "summary"}, {"parts", {{{"text", "p"}}}}, {"systemInstruction", "sys"}, {"sessionId", "session-1"}}));
}

// What the cloud proxy sends while its model thinks, each in a chunk of its own: comment events
// in a stream, white space ahead of a JSON answer; once that head is out, a failure comes in the
// body.
TEST_F(AiProxyTest, WhatTheProxySendsWhileTheModelThinksIsSkipped) {
    const std::string alive = ": keep-alive\n\n";
    // Keep-alive comment events may come before, between and after data events; only the data
    // event gives a piece.
    proxy.reply(ProxyReply{.chunks = {alive, alive, "data: {\"t\":\"Hi\"}\n\n", alive, "data: [DONE]\n\n"}});
    // An error event after keep-alives, with no text before it, fails the stream with the proxy's
    // message.
    proxy.reply(ProxyReply{.chunks = {alive, "data: {\"error\":\"The AI service did not answer in time. Please try again.\"}\n\n"}});
    const auto answered = stream();
    EXPECT_EQ(answered.outcome.end, AiStreamEnd::complete);
    EXPECT_EQ(answered.pieces, (std::vector<std::string>{"Hi"}));
    const auto failed = stream();
    EXPECT_EQ(failed.outcome.end, AiStreamEnd::failed);
    EXPECT_EQ(failed.outcome.text, "The AI service did not answer in time. Please try again.");

    // Newlines ahead of the JSON object are skipped. The charset parameter in the content type
    // does not stop the body from being read as JSON.
    proxy.reply(ProxyReply{.chunks = {"\n", "\n", R"({"text":"Summary"})"}, .content_type = "application/json; charset=utf-8"});
    // An error object with no "text" key still reads as a success with empty text, as in the
    // one-shot test above.
    proxy.reply(ProxyReply{.chunks = {"\n", R"({"error":"The AI connection was interrupted."})"}, .content_type = "application/json; charset=utf-8"});
    const auto call = [&] { return run_task(runtime, call_ai_text("t", "summary", Json::array({text_part("p")}), "sys", "session-1")); };
    EXPECT_EQ(call().value(), "Summary");
    EXPECT_EQ(call().value(), "");  // the summary command then reports no summary
}

TEST_F(AiProxyTest, PrewarmOpensTheConnectionTheNextRequestUses) {
    fakes::LogCapture log;
    // prewarm_ai_proxy is awaited inside a coroutine because run_task takes a Task; the int it
    // returns is unused.
    run_task(runtime, [&]() -> platform::Task<int> {
        co_await prewarm_ai_proxy();
        co_return 0;
    }());
    proxy.reply(ProxyReply::events({{{"t", "a"}}}));
    proxy.reply(ProxyReply::events({{{"t", "b"}}}));
    EXPECT_EQ(stream().outcome.text, "a");
    EXPECT_EQ(stream().outcome.text, "b");
    const auto calls = proxy.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The prewarm is a HEAD request without an Authorization header. The two streams that follow
    // arrive from the same client port, so they reuse the connection it opened.
    EXPECT_EQ(calls[0].method, "HEAD");
    EXPECT_EQ(calls[0].authorization, "");
    EXPECT_EQ(calls[1].remote_port, calls[0].remote_port);
    EXPECT_EQ(calls[2].remote_port, calls[0].remote_port);
    EXPECT_NE(log.text().find("[tesvar_lib::ai][INFO] [ai] Proxy connection prewarmed in "), std::string::npos) << log.text();

    ::setenv("AI_PROXY_URL", ("http://127.0.0.1:" + std::to_string(fakes::closed_loopback_port()) + "/").c_str(), 1);
    // When the endpoint is unreachable, the prewarm only logs at debug level and still completes,
    // so run_task returns normally.
    run_task(runtime, [&]() -> platform::Task<int> {
        co_await prewarm_ai_proxy();
        co_return 0;
    }());
    EXPECT_NE(log.text().find("[tesvar_lib::ai][DEBUG] [ai] Proxy prewarm skipped: error sending request"), std::string::npos)
        << log.text();
}

}  // namespace
}  // namespace tesvar
