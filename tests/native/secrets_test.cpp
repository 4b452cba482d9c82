// The bearer token (and the sign-in client secret) never reach standard output, standard error
// or the log file, whatever happens to the requests that carry them.
#include <gtest/gtest.h>

#include "fakes/capture_stderr.hpp"
#include "fakes/fake_ai_proxy.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/recording_reply.hpp"
#include "fakes/run_task.hpp"
#include "fakes/test_browser.hpp"
#include "fakes/test_app.hpp"
#include "fakes/test_support.hpp"
#include "command_table.hpp"
#include "oauth.hpp"
#include "base/log.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;
using fakes::FakeAiProxy;
using fakes::ProxyReply;
using platform::Json;

constexpr std::string_view kToken = "eyJhbGciOiJSUzI1NiJ9.known-test-token.c2lnbmF0dXJl";
constexpr std::string_view kClientSecret = "GOCSPX-known-test-client-secret";

// Standard output and error go to files while alive; the log writes to stdout and its file.
class CapturedOutput {
public:
    CapturedOutput() { platform::log_configure(platform::LogConfig{.to_stdout = true, .file = dir.path() / "Tesvar.log"}); }
    ~CapturedOutput() { platform::log_configure(platform::LogConfig{}); }

    // Everything written, once the capture has ended.
    std::string text() {
        platform::log_configure(platform::LogConfig{});
        return out.text() + err.text() + testing::read_file(dir.path() / "Tesvar.log");
    }

private:
    testing::TempDir dir;
    testing::CaptureStream out{1};
    testing::CaptureStream err{2};
};

class Secrets : public ::testing::Test {
protected:
    // Runs a command through the dispatcher, as the bridge does, and waits for its answer.
    Result<Json> command(std::string name, Json args) {
        auto reply = std::make_shared<fakes::RecordingReply>();
        platform::CommandRequest request;
        request.name = std::move(name);
        request.args = std::move(args);
        request.window_label = "main";
        request.reply = reply;
        request.open_channel = [this](uint64_t) { return channel; };
        EXPECT_TRUE(dispatch_command(t.app, state, std::move(request)));
        EXPECT_TRUE(testing::wait_until([&] { return reply->first().has_value(); }, 20s));
        auto outcome = reply->first();
        return outcome ? *outcome : Result<Json>(fail("no answer"));
    }

    fakes::TestApp t;
    const std::shared_ptr<AppState>& state = t.state;
    const std::shared_ptr<fakes::RecordingChannel>& channel = t.channel;
    FakeAiProxy proxy;
};

TEST_F(Secrets, TheTokenIsSentButNeverWrittenOut) {
    const Json chat{{"message", "hello"}, {"recentContext", nullptr}, {"onEvent", "__CHANNEL__:1"}};
    CapturedOutput output;
    ASSERT_TRUE(command("auth_set_token", Json{{"token", kToken}}));
    // A complete answer, a partial one, refusals with and without a text, a rate limit, a cut
    // connection, and the one-shot requests failing.
    proxy.reply(ProxyReply::events({{{"t", "fine"}}}));
    EXPECT_TRUE(command("gemini_chat_stream", chat));
    proxy.reply(ProxyReply::events({{{"t", "half"}}, {{"error", "upstream closed"}}}));
    EXPECT_TRUE(command("gemini_chat_stream", chat));
    proxy.reply(ProxyReply::json(401, {{"error", "Unauthorized"}}));
    proxy.reply(ProxyReply::json(401, {{"error", "Unauthorized"}}));
    EXPECT_FALSE(command("gemini_chat_stream", chat));
    proxy.reply(ProxyReply::json(429, Json::object()));
    EXPECT_FALSE(command("gemini_chat_stream", chat));
    proxy.reply(ProxyReply::events({{{"t", "cut"}}}, ProxyReply::End::cut));
    (void)command("gemini_chat_stream", chat);
    proxy.reply(ProxyReply::json(500, {{"error", "model overloaded"}}));
    EXPECT_EQ(command("generate_suggestions", Json{{"question", "q"}, {"answer", "a"}}).value()["success"], false);
    proxy.reply(ProxyReply::json(500, Json::object()));
    EXPECT_EQ(command("generate_session_summary", Json{{"sessionId", "s1"}, {"items", Json::array()}}).value()["success"], false);
    // A token of the wrong kind is refused without repeating it.
    EXPECT_FALSE(command("auth_set_token", Json{{"token", Json::array({kToken})}}));
    ASSERT_TRUE(command("auth_set_token", Json{{"token", nullptr}}));
    const std::string written = output.text();

    const auto calls = proxy.calls();
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) {
        if (call.method == "POST") {
            EXPECT_EQ(call.authorization, "Bearer " + std::string(kToken));
        }
    }
    EXPECT_NE(written.find("Stream ended early"), std::string::npos) << "the log was not captured:\n" << written;
    EXPECT_EQ(written.find(kToken), std::string::npos) << written;
}

TEST_F(Secrets, TheClientSecretIsSentButNeverWrittenOut) {
    fakes::LocalHttpServer google;
    std::string token_request;
    google.routes().Post("/token", [&](const httplib::Request& request, httplib::Response& response) {
        token_request = request.body;
        response.set_content(R"({"id_token":"eyJ.the-id-token","expires_in":3599})", "application/json");
    });
    google.routes().Post("/refused", [](const httplib::Request&, httplib::Response& response) {
        response.status = 400;
        response.set_content(R"({"error":"invalid_client"})", "application/json");
    });
    google.start();
    // Each sign-in in an app of its own, with a browser of its own that follows the redirect.
    const auto sign_in = [&](const GoogleSignInSettings& settings) {
        auto browser = std::make_shared<fakes::TestBrowser>();
        browser->visits = {"GET /?code=4%2Fcode&state={state} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"};
        platform::App fresh{t.backend, fakes::FakeDesktop().use_opener(browser).take(), fakes::test_identity(),
                            platform::AppPaths{fail("none"), fail("none")}};
        auto outcome = fakes::run_task(fresh.runtime(), google_sign_in(fresh, settings));
        (void)browser->replies();
        return outcome;
    };
    GoogleSignInSettings settings;
    settings.client_id = "1234-desktop.apps.googleusercontent.com";
    settings.client_secret = std::string(kClientSecret);
    settings.authorization_endpoint = "https://accounts.example.test/o/oauth2/v2/auth";
    settings.token_endpoint = google.url("/token");
    settings.deadline = 10s;

    CapturedOutput output;
    const auto signed_in = sign_in(settings);
    // A refused exchange, whose reply is logged or reported, must not repeat the secret either.
    settings.token_endpoint = google.url("/refused");
    const auto refused = sign_in(settings);
    const std::string written = output.text();

    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_FALSE(refused);
    EXPECT_NE(token_request.find("client_secret="), std::string::npos);
    EXPECT_EQ(written.find(kClientSecret), std::string::npos) << written;
    EXPECT_EQ(refused.error().find(kClientSecret), std::string::npos);
}

}  // namespace
}  // namespace tesvar
