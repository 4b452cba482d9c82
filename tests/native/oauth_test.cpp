/*
 * Drives google_sign_in end to end against fakes. A LocalHttpServer stands in for the token
 * endpoint. A TestBrowser records the URL it is told to open, then connects to the loopback
 * redirect port, sends scripted visits with {state} filled in, and collects the replies.
 * SignInTest installs the token route in SetUp, stores the request bodies under a mutex, and lets
 * each test set the status and reply; its destructor wakes any handler still blocked on the
 * condition variable. Further tests check the settings helpers and the PKCE, token,
 * request-target, query-parsing and HTML-escape pieces on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>

#include "fakes/test_app.hpp"
#include "fakes/local_http_server.hpp"
#include "fakes/run_task.hpp"
#include "fakes/test_browser.hpp"
#include "oauth.hpp"
#include "base/encoding.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;

// The reply to every request on the redirect port that is not the callback: no body, and the
// connection is closed.
constexpr std::string_view kNoContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
// Content-Length 106 must equal the byte length of the HTML body below, so changing the page text
// means changing the header too.
constexpr std::string_view kSignedInReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 106\r\nConnection: close\r\n\r\n"
    "<html><body><h2>Signed in to Tesvar</h2><p>You can close this tab and return to the app.</p></body></html>";

// Builds a minimal HTTP/1.1 GET request, as a browser would send it to the redirect port.
std::string get(std::string_view target) { return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", target); }

// The reason must arrive already HTML-escaped; Content-Length is computed from the finished body,
// so any reason length fits.
std::string failed_reply(std::string_view escaped_reason) {
    const auto body = fmt::format("<html><body><h2>Sign-in failed</h2><p>{}</p><p>You can close this tab.</p></body></html>",
                                  escaped_reason);
    return fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        body.size(), body);
}

class SignInTest : public ::testing::Test {
protected:
    // Setting the flag and notifying wakes a /silent-token handler that is still waiting, so it
    // returns instead of sitting out its 20 second wait.
    ~SignInTest() override {
        std::lock_guard lock(mutex);
        release_token_endpoint = true;
        released.notify_all();
    }

    void SetUp() override {
        // The server answers on its own thread, so each request's body and content type are stored
        // under the mutex, and the reply uses whatever token_status and token_reply hold at that
        // moment.
        google.routes().Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            token_requests.push_back(request.body);
            token_content_types.push_back(request.get_header_value("Content-Type"));
            response.status = token_status;
            response.set_content(token_reply, "application/json");
        });
        google.start();
    }

    // Both endpoints are set explicitly, so these settings never depend on the origin variables;
    // the token endpoint is the local server, and the 10 second deadline bounds any test whose
    // callback never arrives.
    GoogleSignInSettings settings() {
        GoogleSignInSettings s;
        s.client_id = "1234-desktop.apps.googleusercontent.com";
        s.client_secret = "shh-secret";
        s.authorization_endpoint = "https://accounts.example.test/o/oauth2/v2/auth";
        s.token_endpoint = google.url("/token");
        s.deadline = 10s;
        return s;
    }

    // Runs in the shared fixture app, so the replies and opened URLs can be read afterwards from
    // browser.
    Result<std::string> sign_in(GoogleSignInSettings s) { return fixture.run(google_sign_in(app, std::move(s))); }

    // One sign-in in an app of its own, with a browser of its own.
    Result<std::string> sign_in_with(const std::shared_ptr<fakes::TestBrowser>& player, GoogleSignInSettings s) {
        // A fresh TestApp per call lets a loop run several sign-ins without one round's visits or
        // replies carrying into the next.
        fakes::TestApp fresh(nullptr, player);
        return fresh.run(google_sign_in(fresh.app, std::move(s)));
    }

    // Returns a copy taken under the lock, so the caller never reads the vector while the server
    // thread appends to it.
    std::vector<std::string> token_bodies() {
        std::lock_guard lock(mutex);
        return token_requests;
    }

    fakes::LocalHttpServer google;
    std::mutex mutex;
    std::vector<std::string> token_requests;
    std::vector<std::string> token_content_types;
    int token_status = 200;
    std::string token_reply = R"({"access_token":"ya29.x","id_token":"eyJ.the-id-token","expires_in":3599})";
    std::condition_variable released;
    bool release_token_endpoint = false;
    std::shared_ptr<fakes::TestBrowser> browser = std::make_shared<fakes::TestBrowser>();
    fakes::TestApp fixture{nullptr, browser};
    platform::App& app = fixture.app;
};

TEST_F(SignInTest, SideRequestsWaitThenTheCallbackIsExchangedForTheIdToken) {
    // A line that is not a request, a favicon fetch and a query without state all come before the
    // real callback, whose code holds %2F, a plus and %20 to exercise decoding.
    browser->visits = {"HELLO\r\n\r\n", get("/favicon.ico"), get("/?unrelated=1"),
                       get("/?state={state}&code=4%2F0Abc+def&scope=email%20profile")};
    auto token = sign_in(settings());
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, "eyJ.the-id-token");

    // A single word gets no reply, side requests the 204, the callback the success page.
    const auto replies = browser->replies();
    ASSERT_EQ(replies.size(), 4u);
    // The malformed first visit gets no bytes back at all.
    EXPECT_EQ(replies[0], "");
    EXPECT_EQ(replies[1], kNoContent);
    EXPECT_EQ(replies[1].size(), 46u);
    EXPECT_EQ(replies[2], kNoContent);
    EXPECT_EQ(replies[3], kSignedInReply);

    ASSERT_EQ(browser->opened().size(), 1u);
    const std::string url = browser->opened()[0];
    std::smatch parts;
    // The parameters come in a fixed order; the state is 22 url-safe characters, the unpadded
    // base64url length of 16 bytes, and the challenge is 43 characters, the same encoding of a
    // 32-byte digest.
    ASSERT_TRUE(std::regex_match(url, parts,
                                 std::regex("https://accounts\\.example\\.test/o/oauth2/v2/auth"
                                            "\\?client_id=1234-desktop\\.apps\\.googleusercontent\\.com"
                                            "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)"
                                            "&response_type=code&scope=openid%20email%20profile"
                                            "&state=([A-Za-z0-9_-]{22})&code_challenge=([A-Za-z0-9_-]{43})"
                                            "&code_challenge_method=S256&prompt=select_account&access_type=online")))
        << url;
    // The port is captured so the token form's redirect_uri can be required to match the one sent
    // to the browser.
    const std::string port = parts[1], challenge = parts[3];

    // The form goes out in its fixed order; the code is decoded (%2F a slash, + stays +) and
    // the verifier is the one the challenge was made from.
    const auto bodies = token_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(token_content_types[0], "application/x-www-form-urlencoded");
    std::smatch form;
    // The decoded plus goes back out as %2B so form decoding keeps it, and the 86-character
    // verifier is 64 random bytes encoded the same way as the state.
    ASSERT_TRUE(std::regex_match(bodies[0], form,
                                 std::regex("code=4%2F0Abc%2Bdef&client_id=1234-desktop\\.apps\\.googleusercontent\\.com"
                                            "&client_secret=shh-secret&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A" +
                                            port + "&grant_type=authorization_code&code_verifier=([A-Za-z0-9_-]{86})")))
        << bodies[0];
    // Hashing the verifier that was sent must give the challenge from the URL, which ties the two
    // requests to one sign-in.
    EXPECT_EQ(pkce_code_challenge(form[1].str()), challenge);
}

TEST_F(SignInTest, AnErrorWithThisSignInsStateEndsItWithTheFailurePage) {
    // The error value carries markup characters: the returned error keeps them raw, while the page
    // shows them escaped.
    browser->visits = {get("/?error=access_denied%3Cb%3E%26more&state={state}")};
    auto token = sign_in(settings());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "Google sign-in failed: access_denied<b>&more");
    EXPECT_EQ(browser->replies(), std::vector<std::string>{failed_reply("access_denied&lt;b&gt;&amp;more")});
    // An error callback never reaches the token endpoint.
    EXPECT_TRUE(token_bodies().empty());
}

// Anyone on the machine can reach the port: only the redirect that carries this sign-in's
// state ends it. Others are told why they were turned away, and the sign-in goes on.
TEST_F(SignInTest, CallbacksWithoutThisSignInsStateAreTurnedAwayAndTheSignInGoesOn) {
    struct Case {
        std::string query;
        std::string page_reason;
    };
    const Case foreign[] = {
        {"error=access_denied&state=anything", "OAuth state mismatch — possible CSRF, please try again"},
        {"error=access_denied", "Missing state in OAuth callback"},
        {"code=abc", "Missing state in OAuth callback"},
        {"code=abc&state=not-the-state", "OAuth state mismatch — possible CSRF, please try again"},
        // A repeated key keeps its last value.
        {"code=abc&state={state}&state=again", "OAuth state mismatch — possible CSRF, please try again"},
    };
    std::vector<std::string> expected_replies;
    for (const auto& c : foreign) {
        browser->visits.push_back(get("/?" + c.query));
        expected_replies.push_back(failed_reply(c.page_reason));
    }
    // The proper callback arrives only after every turned-away visit, and it must still succeed.
    browser->visits.push_back(get("/?state={state}&code=the-code"));
    expected_replies.emplace_back(kSignedInReply);

    auto token = sign_in(settings());
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, "eyJ.the-id-token");
    EXPECT_EQ(browser->replies(), expected_replies);
    const auto bodies = token_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The single exchange used the final callback's code, not the abc of the refused ones.
    EXPECT_TRUE(bodies[0].starts_with("code=the-code&")) << bodies[0];
}

// Connections are served at once, each for a limited time, and a flood of them closes the
// oldest: none of it keeps the browser's redirect waiting.
TEST_F(SignInTest, SilentConnectionsNeitherHoldTheListenerNorPileUp) {
    auto s = settings();
    s.connection_limit = 60s;  // only the number of connections closes one here
    // Twenty connections that never send anything open first, and the browser waits for the four
    // oldest to be closed before making its visits.
    browser->silent_first = 20;
    browser->closed_before_visits = 4;
    browser->visits = {get("/favicon.ico"), get("/?state={state}&code=abc")};
    auto token = sign_in(s);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(browser->replies(), (std::vector<std::string>{std::string(kNoContent), std::string(kSignedInReply)}));
    std::vector<bool> oldest_four_closed(20, false);
    std::fill_n(oldest_four_closed.begin(), 4, true);
    // Exactly the four oldest silent connections were closed, so the cap evicts connections by
    // age.
    EXPECT_EQ(browser->silent_closed_before_visits(), oldest_four_closed);
}

TEST_F(SignInTest, AConnectionThatSendsNothingIsClosedAfterItsLimit) {
    auto s = settings();
    // With a 200ms limit the one silent connection closes long before the 10 second deadline,
    // letting the callback through.
    s.connection_limit = 200ms;
    browser->silent_first = 1;
    browser->closed_before_visits = 1;
    browser->visits = {get("/?state={state}&code=abc")};
    auto token = sign_in(s);
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(browser->silent_closed_before_visits(), std::vector<bool>{true});
}

TEST_F(SignInTest, TheDeadlineEndsAWaitWithoutCallbackAndClosesThePort) {
    // Both an idle wait and a wait holding a silent connection must end at the 300ms deadline.
    for (const bool silent_connection : {false, true}) {
        // Each round gets a new browser, so only that round's opened URL is read below.
        browser = std::make_shared<fakes::TestBrowser>();
        browser->silent_connection = silent_connection;
        auto s = settings();
        s.deadline = 300ms;
        auto token = sign_in_with(browser, s);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), "Sign-in timed out — please try again");
        // The redirect port is read back from the opened URL's redirect_uri, as the digits after
        // its last colon, and must refuse connections once the sign-in has ended.
        const auto query = parse_callback_query(browser->opened().at(0));
        const auto redirect = query.at("redirect_uri");
        EXPECT_TRUE(fakes::loopback_port_refuses(std::stoi(redirect.substr(redirect.rfind(':') + 1))));
    }
}

TEST_F(SignInTest, TokenEndpointOutcomes) {
    struct Case {
        int status;
        std::string reply;
        std::string expected_error;
    };
    // The 503 body holds an invalid byte, which the error shows as the UTF-8 replacement
    // character; a success status without a string id_token, including a JSON array body, gives
    // the same missing-token error.
    const Case cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"Bad Request"})",
         R"(Token exchange failed (400 Bad Request): {"error":"invalid_grant","error_description":"Bad Request"})"},
        {503, "down \xFF for a moment", "Token exchange failed (503 Service Unavailable): down \xEF\xBF\xBD for a moment"},
        {200, R"({"access_token":"ya29.x"})", "No id_token in Google's token response"},
        {200, R"({"id_token":42})", "No id_token in Google's token response"},
        {201, R"(["id_token"])", "No id_token in Google's token response"},
    };
    for (const auto& c : cases) {
        token_status = c.status;
        token_reply = c.reply;
        browser = std::make_shared<fakes::TestBrowser>();
        browser->visits = {get("/?code=abc&state={state}")};
        auto token = sign_in_with(browser, settings());
        ASSERT_FALSE(token) << c.reply;
        EXPECT_EQ(token.error(), c.expected_error);
        // The callback itself was right: the browser was told so.
        EXPECT_EQ(browser->replies(), std::vector<std::string>{std::string(kSignedInReply)});
    }
}

TEST_F(SignInTest, ATokenEndpointThatNeverAnswersEndsTheSignInWithTheClientsError) {
    google.routes().Post("/silent-token", [this](const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex);
        // Holds the reply until the fixture is destroyed or 20 seconds pass, far beyond the 300ms
        // exchange limit set below.
        released.wait_for(lock, 20s, [this] { return release_token_endpoint; });
        response.set_content("{}", "application/json");
    });
    browser->visits = {get("/?code=abc&state={state}")};
    auto s = settings();
    s.token_endpoint = google.url("/silent-token");
    s.token_exchange_limit = 300ms;
    // The task is started rather than run, so the wait below stays bounded at 10 seconds.
    auto signing_in = fakes::start_task(app.runtime(), google_sign_in(app, s));
    ASSERT_EQ(signing_in.wait_for(10s), std::future_status::ready);
    auto token = signing_in.get();
    ASSERT_FALSE(token);
    // The error is the HTTP client's own text, not the Token exchange failed form used when a
    // status does come back.
    EXPECT_TRUE(token.error().starts_with("error sending request for url (http://127.0.0.1:")) << token.error();
    EXPECT_NE(token.error().find("timed out"), std::string::npos) << token.error();
    EXPECT_EQ(browser->replies(), std::vector<std::string>{std::string(kSignedInReply)});
}

TEST_F(SignInTest, ATokenEndpointThatCannotBeReachedGivesTheClientsError) {
    browser->visits = {get("/?code=abc&state={state}")};
    auto s = settings();
    // A loopback port with nothing listening, so the connection fails before any status exists.
    s.token_endpoint = fmt::format("http://127.0.0.1:{}/token", fakes::closed_loopback_port());
    auto token = sign_in(s);
    ASSERT_FALSE(token);
    EXPECT_FALSE(token.error().empty());
    EXPECT_FALSE(token.error().starts_with("Token exchange failed"));
}

TEST_F(SignInTest, WithoutClientIdOrSecretNothingStarts) {
    for (const bool drop_id : {true, false}) {
        auto s = settings();
        (drop_id ? s.client_id : s.client_secret).reset();
        auto token = sign_in(s);
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), "not_configured");
    }
    // Neither round opened the browser.
    EXPECT_TRUE(browser->opened().empty());
}

TEST_F(SignInTest, AnOpenerFailureEndsTheSignInWithItsText) {
    browser->open_error = "no browser is registered for https";
    auto token = sign_in(settings());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), "no browser is registered for https");
}

TEST_F(SignInTest, TheCommandWithoutAClientSecretAnswersNotConfigured) {
    ::unsetenv("GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET");
    // The command reads its settings from the environment, so with the secret variable unset it
    // gives the same not_configured answer.
    auto answer = fakes::run_task(app.runtime(), google_oauth_sign_in(CommandContext{app, nullptr, {"google_oauth_sign_in"}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "not_configured");
    EXPECT_TRUE(browser->opened().empty());
}

TEST(OAuthSetting, EnvironmentWhenSetAndNotEmptyElseTheBuildFallback) {
    const char* name = "TESVAR_TEST_OAUTH_SETTING";
    ::unsetenv(name);
    EXPECT_EQ(oauth_setting(name, "built-in"), "built-in");
    // An empty fallback counts as no setting at all and gives nullopt.
    EXPECT_EQ(oauth_setting(name, ""), std::nullopt);
    ::setenv(name, "", 1);
    EXPECT_EQ(oauth_setting(name, "built-in"), "built-in");
    EXPECT_EQ(oauth_setting(name, ""), std::nullopt);
    ::setenv(name, " from env ", 1);
    // A set value is returned unchanged, surrounding spaces included.
    EXPECT_EQ(oauth_setting(name, "built-in"), " from env ");
    ::unsetenv(name);
}

TEST(OAuthSetting, TheSecretIsNeverBuiltIn) {
    ::unsetenv("GOOGLE_DESKTOP_OAUTH_CLIENT_SECRET");
    EXPECT_EQ(google_sign_in_settings().client_secret, std::nullopt);
}

TEST(OAuthPieces, PkceAndTokens) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Lengths are the unpadded base64url form of the byte count: 64 bytes give 86 characters and
    // 16 give 22.
    EXPECT_EQ(random_urlsafe_token(64)->size(), 86u);
    EXPECT_EQ(random_urlsafe_token(16)->size(), 22u);
    // Two draws that differ show the token is not fixed.
    EXPECT_NE(*random_urlsafe_token(16), *random_urlsafe_token(16));
}

TEST(OAuthPieces, CallbackParsing) {
    // The target is the second whitespace-separated word; a line holding only the method, or
    // nothing, has none.
    EXPECT_EQ(request_target("GET /?a=1 HTTP/1.1\r\n"), "/?a=1");
    EXPECT_EQ(request_target("  GET\t/x  "), "/x");
    EXPECT_EQ(request_target("GET\r\n"), std::nullopt);
    EXPECT_EQ(request_target(""), std::nullopt);

    struct Case {
        std::string target;
        CallbackQuery expected;
    };
    // A bare question mark gives one empty key, and a key without an equals sign gets an empty
    // value. A malformed percent sequence stays literal, and only the first equals sign splits.
    // The path before the first question mark is ignored, while a later one belongs to the value.
    const Case cases[] = {
        {"/", {}},
        {"/?", {{"", ""}}},
        {"/?code=4%2F0A+b&flag", {{"code", "4/0A+b"}, {"flag", ""}}},
        {"/?a=%zz%4&b=%41%42", {{"a", "%zz%4"}, {"b", "AB"}}},
        {"/?k=1&k=2", {{"k", "2"}}},
        {"/?x=a=b", {{"x", "a=b"}}},
        {"/?bad=%FF&good=%C3%A9", {{"good", "\xC3\xA9"}}},  // not UTF-8: left out
        {"/cb?state=s?t", {{"state", "s?t"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_callback_query(c.target), c.expected) << c.target;

    // Only the angle brackets and ampersand are escaped; quotes pass through, and an existing
    // entity is escaped again.
    EXPECT_EQ(html_escape("a<b>&c\"'"), "a&lt;b&gt;&amp;c\"'");
    EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
}

}  // namespace
}  // namespace tesvar
