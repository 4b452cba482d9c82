// The screenshot analysis against a scripted proxy on 127.0.0.1, on the fake platform.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "ai_commands.hpp"
#include "fakes/test_support.hpp"
#include "fakes/test_app.hpp"
#include "fakes/fake_ai_proxy.hpp"
#include "fakes/log_capture.hpp"
#include "base/encoding.hpp"
#include "prompts.hpp"
#include "screenshot_analysis.hpp"

namespace tesvar {
namespace {

using fakes::FakeAiProxy;
using fakes::ProxyReply;
using End = ProxyReply::End;

// The command's answer value; a null reason becomes JSON null, as on success.
Json result(bool success, const char* reason) {
    return Json{{"success", success}, {"reason", reason ? Json(reason) : Json(nullptr)}};
}

// Event names in emission order, for comparing sequences.
std::vector<std::string> names(const std::vector<fakes::RecordedEvent>& events) {
    std::vector<std::string> list;
    for (const auto& event : events) list.push_back(event.name);
    return list;
}

class Analysis : public ::testing::Test {
protected:
    // A bearer token set up front makes every analysis in this fixture signed in.
    Analysis() { fixture.state->bearer_token.set("token-abc"); }

    // Files with the given contents, queued in this order.
    std::vector<std::string> queue(const std::vector<std::string>& contents) {
        // Files land under root/shots as shot-0.png, shot-1.png and so on, and the queue is
        // replaced by exactly these paths.
        std::vector<std::string> paths;
        std::filesystem::create_directories(fixture.root / "shots");
        for (size_t i = 0; i < contents.size(); ++i) {
            const auto path = fixture.root / "shots" / ("shot-" + std::to_string(i) + ".png");
            std::ofstream(path, std::ios::binary) << contents[i];
            paths.push_back(path.string());
        }
        fixture.state->screenshot_queue.set(paths);
        return paths;
    }
    // recentContext is included only when a history is given, so the default call carries
    // sessionId alone.
    CommandContext context(Json history = nullptr) {
        Json args = {{"sessionId", "session-7"}};
        if (!history.is_null()) args["recentContext"] = std::move(history);
        return fixture.context("process_screenshots", std::move(args));
    }
    Result<Json> analyse(Json history = nullptr) { return fixture.run(process_screenshots(context(std::move(history)))); }

    const PromptCatalog& catalog = *prompt_catalog().value();
    fakes::TestApp fixture;
    FakeAiProxy proxy;
};

TEST_F(Analysis, SendsEachDistinctImageOnceAndConsumesTheWholeQueueOnSuccess) {
    // Four queued paths: the third duplicates the first by content and the fourth is deleted
    // below, leaving two distinct readable images.
    const auto paths = queue({"first image", "second image", "first image", "third image"});
    std::filesystem::remove(fixture.root / "shots" / "shot-3.png");  // one unreadable file among readable ones
    std::string late;
    // A shot queued after the analysis has started, at its initial-start event, must survive: only
    // the paths taken at the start are consumed.
    fixture.on_event = [&](const fakes::RecordedEvent& event) {
        if (event.name != "initial-start") return;
        late = (fixture.root / "shots" / "late.png").string();  // taken while the AI answers
        std::ofstream(late) << "late";
        fixture.state->screenshot_queue.with([&](auto& queue) { queue.push_back(late); });
    };
    proxy.reply(ProxyReply::events({{{"t", "Two "}}, {{"t", "screens."}}}));
    fakes::LogCapture log;

    // One history turn becomes a user part and a model part, so with the image turn the request
    // has three parts.
    auto outcome = analyse(Json::array({Json{{"question", "earlier?"}, {"answer", "yes"}}}));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, result(true, nullptr));

    const auto calls = proxy.calls();
    ASSERT_EQ(calls.size(), 1u);
    const Json& body = calls[0].body;
    EXPECT_EQ(calls[0].authorization, "Bearer token-abc");
    EXPECT_EQ(body["op"], "image");
    EXPECT_FALSE(body.contains("sessionId"));
    // With two images the instruction is base, a blank line, the image text, a newline and the
    // multi-image note filled with the count.
    EXPECT_EQ(body["systemInstruction"], catalog.system.base + "\n\n" + catalog.system.image + "\n" +
                                             fill_template(catalog.tasks.multi_image_note, {{"image_count", "2"}}));
    ASSERT_EQ(body["parts"].size(), 3u);  // the history turns, then the images without any text
    EXPECT_EQ(body["parts"][0]["parts"][0]["text"], "earlier?");
    EXPECT_EQ(body["parts"][1]["role"], "model");
    const auto image = [](std::string_view bytes) {
        return Json{{"inlineData", {{"mimeType", "image/png"}, {"data", platform::base64_encode_standard(bytes)}}}};
    };
    // The images follow as inline base64 PNG data in one user turn, with no text part.
    EXPECT_EQ(body["parts"][2], (Json{{"role", "user"}, {"parts", {image("first image"), image("second image")}}}));

    const auto events = fixture.events();
    // Each problem-extracted carries one streamed piece, the first here being "Two "; the success
    // carries the joined text as both solution code and problem statement.
    EXPECT_EQ(names(events), (std::vector<std::string>{"initial-start", "problem-extracted", "problem-extracted", "solution-success"}));
    EXPECT_EQ(events[0].payload, (Json{{"session_id", "session-7"}}));
    EXPECT_EQ(events[1].payload, (Json{{"session_id", "session-7"},
                                       {"problem_statement", "Two "},
                                       {"input_format", Json::object()},
                                       {"output_format", Json::object()},
                                       {"constraints", Json::array()},
                                       {"test_cases", Json::array()}}));
    // consumed_paths lists all four queued paths, including the duplicate and the missing file.
    EXPECT_EQ(events[3].payload, (Json{{"session_id", "session-7"},
                                       {"solution", {{"code", "Two screens."}}},
                                       {"problem_statement", "Two screens."},
                                       {"suggested_responses", Json::array()},
                                       {"consumed_paths", paths}}));

    // Only the late shot remains queued and its file is kept, while every consumed file, readable
    // or not, is gone.
    EXPECT_EQ(fixture.state->screenshot_queue.get(), std::vector<std::string>{late});
    for (const auto& path : paths) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(late));
    EXPECT_NE(log.text().find("[ai] omitted 1 exact duplicate screenshot(s)"), std::string::npos) << log.text();
    // These few bytes of payload show as 0KB in the log line.
    EXPECT_NE(log.text().find("[ai] image: 2 shot(s) payload=0KB total="), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(" ok=true"), std::string::npos);
    // The in-flight flag is cleared once the analysis ends.
    EXPECT_FALSE(fixture.state->screenshot_analysis_in_flight.load());
}

TEST_F(Analysis, OneImageUsesTheImageTextAlone) {
    // Two equal files collapse to one shot, so the instruction has no multi-image note and,
    // without history, the request has one part.
    queue({"only", "only"});  // duplicates: one shot, no multi-image note
    proxy.reply(ProxyReply::events({{{"t", "fine"}}}));
    ASSERT_EQ(analyse().value(), result(true, nullptr));
    EXPECT_EQ(proxy.calls().at(0).body["systemInstruction"], catalog.system.base + "\n\n" + catalog.system.image);
    EXPECT_EQ(proxy.calls()[0].body["parts"].size(), 1u);
}

TEST_F(Analysis, FailuresKeepTheQueueAndItsFiles) {
    struct Case {
        const char* what;
        std::optional<ProxyReply> reply;  // none: the request is not sent
        bool signed_in;
        std::vector<std::string> events;
        std::string error;  // of solution-error
        const char* reason;
    };
    // Each case runs on a fresh app with its own queued file but shares the fixture's proxy;
    // without sign-in no reply is scripted because no request is sent, and no initial-start is
    // emitted. White space alone counts as empty even though its piece was already emitted.
    const Case cases[] = {
        {"not signed in", std::nullopt, false, {"solution-error"}, std::string(kNotAuthenticated), "not_authenticated"},
        {"proxy error", ProxyReply::json(500, {{"error", "model overloaded"}}), true, {"initial-start", "solution-error"},
         "model overloaded", "ai_error"},
        {"stream without text", ProxyReply::events({{{"x", 1}}}), true, {"initial-start", "solution-error"},
         std::string(kEmptyAnalysis), "ai_error"},
        {"only white space", ProxyReply::events({{{"t", " \n\t"}}}), true,
         {"initial-start", "problem-extracted", "solution-error"}, std::string(kEmptyAnalysis), "ai_error"},
        {"error event before text", ProxyReply::events({{{"error", "quota exceeded"}}}), true,
         {"initial-start", "solution-error"}, "quota exceeded", "ai_error"},
    };
    for (const auto& c : cases) {
        fakes::TestApp fresh;
        if (c.signed_in) fresh.state->bearer_token.set("token");
        std::filesystem::create_directories(fresh.root);
        const auto path = (fresh.root / "kept.png").string();
        std::ofstream(path) << "png";
        fresh.state->screenshot_queue.set({path});
        if (c.reply) proxy.reply(*c.reply);
        auto outcome = fresh.run(process_screenshots(fresh.context("process_screenshots", {{"sessionId", "s"}})));
        // Failures are a successful command answer with success false and a reason, not a command
        // error.
        EXPECT_EQ(outcome.value(), result(false, c.reason)) << c.what;
        const auto events = fresh.events();
        EXPECT_EQ(names(events), c.events) << c.what;
        EXPECT_EQ(events.back().payload, (Json{{"session_id", "s"}, {"error", c.error}})) << c.what;
        // On every failure the queue and its file stay, and the in-flight flag is released.
        EXPECT_EQ(fresh.state->screenshot_queue.get(), std::vector<std::string>{path}) << c.what;
        EXPECT_TRUE(std::filesystem::exists(path)) << c.what;
        EXPECT_FALSE(fresh.state->screenshot_analysis_in_flight.load()) << c.what;
    }
}

TEST_F(Analysis, EmptyQueueAndUnreadableFiles) {
    // An empty queue answers empty_queue with only processing-no-screenshots and no
    // solution-error.
    EXPECT_EQ(analyse().value(), result(false, "empty_queue"));
    EXPECT_EQ(names(fixture.events()), std::vector<std::string>{"processing-no-screenshots"});

    fixture.state->screenshot_queue.set({"/nonexistent/a.png", "/nonexistent/b.png"});
    // When no queued file can be read, each path's error is joined with "; " into one
    // solution-error, the queue keeps both paths and no request goes out.
    EXPECT_EQ(analyse().value(), result(false, "unreadable_images"));
    const auto events = fixture.events();
    ASSERT_EQ(names(events), (std::vector<std::string>{"processing-no-screenshots", "solution-error"}));
    EXPECT_EQ(events[1].payload["error"], "Failed to read screenshot(s): /nonexistent/a.png: No such file or directory; "
                                          "/nonexistent/b.png: No such file or directory");
    EXPECT_EQ(fixture.state->screenshot_queue.get().size(), 2u);
    EXPECT_TRUE(proxy.calls().empty());
}

TEST_F(Analysis, AnAnswerThatEndsEarlyIsASuccessEndingWithTheMarker) {
    queue({"image"});
    // Text followed by an error event is still a success: the marker is emitted as its own piece
    // and appended to the solution, and the queue is consumed.
    proxy.reply(ProxyReply::events({{{"t", "Partly"}}, {{"error", "connection reset"}}}));
    ASSERT_EQ(analyse().value(), result(true, nullptr));
    const auto events = fixture.events();
    ASSERT_EQ(names(events), (std::vector<std::string>{"initial-start", "problem-extracted", "problem-extracted", "solution-success"}));
    EXPECT_EQ(events[2].payload["problem_statement"], kPartialAnswerMarker);
    EXPECT_EQ(events[3].payload["solution"]["code"], "Partly" + std::string(kPartialAnswerMarker));
    EXPECT_TRUE(fixture.state->screenshot_queue.get().empty());
}

TEST_F(Analysis, ASecondCallDuringAnAnalysisIsRefusedAtOnce) {
    queue({"image"});
    // stall keeps the stream open after the first piece until release() is called, holding the
    // first analysis in flight.
    proxy.reply(ProxyReply::events({{{"t", "slow answer"}}}, End::stall));
    auto first = fakes::start_task(fixture.app.runtime(), process_screenshots(context()));
    // Waiting for two events shows the first call has started and is blocked on the stream.
    ASSERT_TRUE(testing::wait_until([&] { return fixture.events().size() >= 2; }, std::chrono::seconds(10)));
    ASSERT_EQ(fixture.events().size(), 2u);  // initial-start and the first piece: the first analysis waits

    fakes::LogCapture log;
    // A second call is refused without emitting anything or waiting on the first.
    EXPECT_EQ(analyse().value(), result(false, "already_in_flight"));
    EXPECT_EQ(fixture.events().size(), 2u);  // nothing emitted for the refused call
    EXPECT_NE(log.text().find("[ai] Ignoring analyze request — one is already in flight"), std::string::npos);

    proxy.release();
    EXPECT_EQ(first.get().value(), result(true, nullptr));
    EXPECT_FALSE(fixture.state->screenshot_analysis_in_flight.load());
    queue({"next"});
    proxy.reply(ProxyReply::events({{{"t", "again"}}}));
    EXPECT_EQ(analyse().value(), result(true, nullptr));  // the flag is free again
}

TEST_F(Analysis, ArgumentErrors) {
    // A missing sessionId is a command error, not a false success, and leaves the in-flight flag
    // unset.
    EXPECT_EQ(fixture.run(process_screenshots(fixture.context("process_screenshots"))).error(),
              "invalid args `sessionId` for command `process_screenshots`: command process_screenshots missing required key "
              "sessionId");
    EXPECT_FALSE(fixture.state->screenshot_analysis_in_flight.load());
}

}  // namespace
}  // namespace tesvar
