// The chat, suggestion and summary commands, end to end against a scripted proxy on 127.0.0.1.
#include <gtest/gtest.h>

#include "ai_commands.hpp"
#include "fakes/fake_ai_proxy.hpp"
#include "fakes/log_capture.hpp"
#include "fakes/test_app.hpp"
#include "prompts.hpp"

namespace tesvar {
namespace {

using fakes::FakeAiProxy;
using fakes::ProxyReply;
using End = ProxyReply::End;
using fakes::RecordingChannel;

// Each test gets a fresh TestApp, channel and scripted proxy. The bearer token is set up front, so
// requests are signed in until a test clears it.
class AiCommandTest : public ::testing::Test {
protected:
    AiCommandTest() { state->bearer_token.set("token-abc"); }

    // Builds a command context from the name and arguments, then drives the command to completion
    // through the test app.
    Result<Json> run(TaskCommand command, std::string name, Json args) {
        return t.run(command(t.context(std::move(name), std::move(args))));
    }
    // Every chat call gets the channel argument the command requires; without it, the command
    // rejects the call before any request is made.
    Result<Json> chat(Json args) {
        args["onEvent"] = "__CHANNEL__:1";
        return run(gemini_chat_stream, "gemini_chat_stream", std::move(args));
    }

    // state and channel are references into t, so t must be declared before them: members are
    // initialized in declaration order.
    const PromptCatalog& catalog = *prompt_catalog().value();
    fakes::TestApp t;
    const std::shared_ptr<AppState>& state = t.state;
    const std::shared_ptr<RecordingChannel>& channel = t.channel;
    FakeAiProxy proxy;
};

TEST_F(AiCommandTest, ChatStreamsPiecesAndAnswersTheWholeText) {
    state->user_context.set("I am a Go developer");
    proxy.reply(ProxyReply::events({{{"t", "Use "}}, {{"t", "channels."}}}));
    // A channel whose page is gone still lets the command collect every piece and return the whole
    // text.
    channel->gone = true;  // a page that went away does not stop the answer
    Json history = Json::array();
    // Of five question and answer pairs, only the last three are sent. Those three pairs make six
    // turns, plus the new message, giving seven parts, and the first part holds q3.
    for (int i = 1; i <= 5; ++i) history.push_back(Json{{"question", "q" + std::to_string(i)}, {"answer", "a" + std::to_string(i)}});
    auto answer = chat(Json{{"message", "  How? "}, {"recentContext", history}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Use channels.");
    EXPECT_EQ(channel->received(), (std::vector<Json>{"Use ", "channels."}));

    const auto calls = proxy.calls();
    ASSERT_EQ(calls.size(), 1u);
    const Json& body = calls[0].body;
    EXPECT_EQ(calls[0].authorization, "Bearer token-abc");
    EXPECT_EQ(body["op"], "chat");
    // Chat requests carry no sessionId, unlike summary requests.
    EXPECT_FALSE(body.contains("sessionId"));
    // Base and chat instructions are joined by blank lines; the user context follows the prefix
    // after a single newline.
    EXPECT_EQ(body["systemInstruction"], catalog.system.base + "\n\n" + catalog.system.chat + "\n\n" +
                                             catalog.system.user_context_prefix + "\nI am a Go developer");
    ASSERT_EQ(body["parts"].size(), 7u);
    EXPECT_EQ(body["parts"][0]["parts"][0]["text"], "q3");
    // The message is sent untrimmed, as a user turn.
    EXPECT_EQ(body["parts"][6], (Json{{"role", "user"}, {"parts", {{{"text", "  How? "}}}}}));
}

TEST_F(AiCommandTest, ChatRepeatsOnceAFailureWithoutText) {
    // A 500 that arrives before any text triggers exactly one repeat, which here succeeds.
    proxy.reply(ProxyReply::json(500, {{"error", "upstream hiccup"}}));
    proxy.reply(ProxyReply::events({{{"t", "second"}}}));
    auto answer = chat(Json{{"message", ""}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "second");
    EXPECT_EQ(channel->received(), std::vector<Json>{"second"});
    const auto calls = proxy.calls();
    ASSERT_EQ(calls.size(), 2u);
    // An empty message is accepted and sent as one user turn with empty text.
    EXPECT_EQ(calls[1].body["parts"], (Json::array({{{"role", "user"}, {"parts", {{{"text", ""}}}}}})));

    // Both attempts fail: the second error is the answer.
    proxy.reply(ProxyReply::json(500, {{"error", "first"}}));
    // When the second reply has no error field, the answer falls back to the status code.
    proxy.reply(ProxyReply::json(503, {}));
    EXPECT_EQ(chat(Json{{"message", "m"}}).error(), "AI request failed (503)");
}

// None of these first replies may be repeated: the second reply queued for each case must never be
// requested.
TEST_F(AiCommandTest, ChatDoesNotRepeatRateLimitsOrFailuresAfterText) {
    const std::string marker(kPartialAnswerMarker);
    struct Case {
        ProxyReply first;
        std::optional<std::string> answer;  // none: fails
        std::string error;
    };
    // The cases are a rate limit, an error after text, a cut stream, a model error after text and
    // an empty stream. Only the last two succeed: an error after text yields the partial text plus
    // the marker, and an empty stream yields an empty answer.
    const Case cases[] = {
        {ProxyReply::json(429, {{"error", "Too many requests"}}), std::nullopt, "Too many requests"},
        {ProxyReply::events({{{"t", "x"}}, {{"error", "quota"}}}), std::nullopt, "quota"},
        {ProxyReply::events({{{"t", "half"}}}, End::cut), std::nullopt, "error reading response body"},
        {ProxyReply::events({{{"t", "half"}}, {{"error", "model dropped"}}}), "half" + marker, ""},
        {ProxyReply::events({}), "", ""},
    };
    for (const auto& c : cases) {
        // Calls accumulate across cases, so each case compares against the count taken before it.
        const auto before = proxy.calls().size();
        proxy.reply(c.first);
        proxy.reply(ProxyReply::events({{{"t", "never sent"}}}));
        auto answer = chat(Json{{"message", "m"}});
        EXPECT_EQ(proxy.calls().size(), before + 1) << c.error;
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(*answer, *c.answer);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_NE(answer.error().find(c.error), std::string::npos) << answer.error();
        }
        // Drops the unused second reply so it cannot answer the next case.
        proxy.clear_replies();
    }
}

// Argument errors name the key and the command.
TEST_F(AiCommandTest, ChatArgumentsAndSignIn) {
    EXPECT_EQ(chat(Json::object()).error(),
              "invalid args `message` for command `gemini_chat_stream`: command gemini_chat_stream missing required key message");
    EXPECT_EQ(chat(Json{{"message", 1}}).error(),
              "invalid args `message` for command `gemini_chat_stream`: invalid type: number, expected a string");
    EXPECT_EQ(chat(Json{{"message", "m"}, {"recentContext", {{{"question", "q"}}}}}).error(),
              "invalid args `recentContext` for command `gemini_chat_stream`: missing field `answer`");
    EXPECT_EQ(run(gemini_chat_stream, "gemini_chat_stream", Json{{"message", "m"}}).error(),
              "invalid args `onEvent` for command `gemini_chat_stream`: command gemini_chat_stream missing required key onEvent");
    // Without a token, the command returns kNotAuthenticated and the proxy is never contacted.
    state->bearer_token.set(std::nullopt);
    EXPECT_EQ(chat(Json{{"message", "m"}}).error(), kNotAuthenticated);
    EXPECT_TRUE(proxy.calls().empty());
}

TEST_F(AiCommandTest, Suggestions) {
    // The reply is wrapped in a json code fence and has a trailing comma, yet still parses into
    // one suggestion.
    proxy.reply(ProxyReply::json(200, {{"text", "```json\n[{\"label\":\"Shorter\",\"prompt\":\"Make it short\"},]\n```"}}));
    const std::string question(250, 'q');
    const std::string answer(300, 'a');
    auto result = run(generate_suggestions, "generate_suggestions", Json{{"question", question}, {"answer", answer}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (Json{{"success", true}, {"suggestions", {{{"label", "Shorter"}, {"prompt", "Make it short"}}}}}));
    const auto calls = proxy.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The question is cut to 200 of its 250 characters, while the 300-character answer is sent
    // whole.
    EXPECT_EQ(calls[0].body, (Json{{"op", "suggestions"},
                                  {"parts", {{{"text", fill_template(catalog.tasks.suggestions,
                                                                     {{"question", question.substr(0, 200)}, {"answer", answer}})}}}}}));

    fakes::LogCapture log;
    proxy.reply(ProxyReply::json(500, {{"error", "boom"}}));
    // Suggestion failures come back as a successful command result with success false and an empty
    // list, not as an error.
    const Json unsuccessful{{"success", false}, {"suggestions", Json::array()}};
    EXPECT_EQ(run(generate_suggestions, "generate_suggestions", Json{{"question", "q"}, {"answer", "a"}}).value(), unsuccessful);
    EXPECT_NE(log.text().find("[tesvar_lib::ai][ERROR] [ai] Error generating suggestions: boom"), std::string::npos);
    // Text that holds no list gives success true with no suggestions.
    proxy.reply(ProxyReply::json(200, {{"text", "Sorry, no ideas."}}));
    EXPECT_EQ(run(generate_suggestions, "generate_suggestions", Json{{"question", "q"}, {"answer", "a"}}).value(),
              (Json{{"success", true}, {"suggestions", Json::array()}}));

    state->bearer_token.set(std::nullopt);
    const auto requests = proxy.calls().size();
    // Without a token, suggestions return the unsuccessful result without calling the proxy.
    EXPECT_EQ(run(generate_suggestions, "generate_suggestions", Json{{"question", "q"}, {"answer", "a"}}).value(), unsuccessful);
    EXPECT_EQ(proxy.calls().size(), requests);
    // A missing answer argument is a command error.
    EXPECT_FALSE(run(generate_suggestions, "generate_suggestions", Json{{"question", "q"}}));
}

TEST_F(AiCommandTest, SessionSummary) {
    state->user_context.set("Sales");
    proxy.reply(ProxyReply::json(200, {{"text", "## Summary"}}));
    const Json items = Json::array({Json{{"type", "transcript"}, {"question", "Budget?"}, {"answer", "Fine"}}});
    auto result = run(generate_session_summary, "generate_session_summary", Json{{"sessionId", "s-1"}, {"items", items}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (Json{{"success", true}, {"summary", "## Summary"}}));
    const auto calls = proxy.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].body["op"], "summary");
    EXPECT_EQ(calls[0].body["sessionId"], "s-1");
    // The summary instruction has no chat part: only the base instruction, then the user-context
    // prefix and context.
    EXPECT_EQ(calls[0].body["systemInstruction"], catalog.system.base + "\n\n" + catalog.system.user_context_prefix + "\nSales");
    EXPECT_EQ(calls[0].body["parts"][0]["text"],
              fill_template(catalog.tasks.session_summary, {{"items", "1. Type: transcript Q: Budget?\nA: Fine"}}));

    proxy.reply(ProxyReply::json(502, {}));
    // A failed summary is a successful command result carrying success false and the error text;
    // empty items fill the template with an empty string.
    EXPECT_EQ(run(generate_session_summary, "generate_session_summary", Json{{"sessionId", "s"}, {"items", Json::array()}}).value(),
              (Json{{"success", false}, {"error", "AI request failed (502)"}}));
    EXPECT_EQ(proxy.calls().back().body["parts"][0]["text"], fill_template(catalog.tasks.session_summary, {{"items", ""}}));

    EXPECT_EQ(run(generate_session_summary, "generate_session_summary", Json{{"sessionId", "s"}, {"items", "x"}}).error(),
              "invalid args `items` for command `generate_session_summary`: invalid type: string, expected a sequence");
    // Signed out, the summary also reports kNotAuthenticated inside its result rather than failing
    // the command.
    state->bearer_token.set(std::nullopt);
    EXPECT_EQ(run(generate_session_summary, "generate_session_summary", Json{{"sessionId", "s"}, {"items", Json::array()}}).value(),
              (Json{{"success", false}, {"error", std::string(kNotAuthenticated)}}));
}

}  // namespace
}  // namespace tesvar
