/*
 * Tests how oauth_origin reads an origin from an environment variable and how
 * google_sign_in_settings builds the authorization and token endpoints from the two origin
 * variables. An origin is accepted only as https, or as http on a loopback host, with no path,
 * query or user part, and a trailing slash is dropped. Any other value becomes an error that names
 * the variable. google_sign_in then fails with that error before it opens the browser.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_desktop.hpp"
#include "fakes/run_task.hpp"
#include "fakes/test_browser.hpp"
#include "oauth.hpp"

namespace tesvar {
namespace {

// Sets the two origin variables for one test and restores them unset afterwards.
class OriginVariables : public ::testing::Test {
protected:
    // Unsetting both variables after each test stops a value set here from changing the endpoints
    // that later tests in the same process see.
    void TearDown() override {
        ::unsetenv("GOOGLE_OAUTH_AUTHORIZATION_ORIGIN");
        ::unsetenv("GOOGLE_OAUTH_TOKEN_ORIGIN");
    }
};

TEST_F(OriginVariables, AnOriginIsHttpsOrLoopbackHttpWithoutPathQueryOrUser) {
    const char* name = "GOOGLE_OAUTH_TOKEN_ORIGIN";
    // Each pair is a variable value and the origin it normalises to: a lone trailing slash is
    // removed, while explicit ports and bracketed IPv6 hosts are kept.
    const std::pair<const char*, const char*> accepted[] = {
        {"https://oauth2.example.test", "https://oauth2.example.test"},
        {"https://oauth2.example.test:8443/", "https://oauth2.example.test:8443"},
        {"http://127.0.0.1:9409", "http://127.0.0.1:9409"},
        {"http://localhost:9409/", "http://localhost:9409"},
        {"http://[::1]:9409", "http://[::1]:9409"},
        {"https://[2001:db8::1]", "https://[2001:db8::1]"},
    };
    for (auto [value, origin] : accepted) {
        ::setenv(name, value, 1);
        EXPECT_EQ(oauth_origin(name, kGoogleTokenOrigin), Result<std::string>(origin)) << value;
    }
    // Refused: plain http off loopback, including other 127 addresses; other schemes; an empty
    // host; any path, query or user part; ports of 0, above 65535 or empty; no scheme; an unclosed
    // bracket; and a space in the host.
    const char* refused[] = {
        "http://oauth2.example.test", "http://10.0.0.1:80", "http://127.0.0.2:9409", "ftp://127.0.0.1",
        "https://",                   "https://a.test/token", "https://a.test?x=1",  "https://user@a.test",
        "https://a.test:0",           "https://a.test:99999", "https://a.test:",     "127.0.0.1:9409",
        "https://[::1",               "https://a b.test",
    };
    for (const char* value : refused) {
        ::setenv(name, value, 1);
        const auto origin = oauth_origin(name, kGoogleTokenOrigin);
        ASSERT_FALSE(origin) << value;
        // The error names the variable and quotes the raw value, so the user can tell which
        // setting to correct.
        EXPECT_EQ(origin.error(), fmt::format("GOOGLE_OAUTH_TOKEN_ORIGIN must be an https origin, or an http origin on "
                                              "127.0.0.1, localhost or [::1], not \"{}\"",
                                              value));
    }
}

TEST_F(OriginVariables, UnsetOrEmptyMeansGooglesEndpoints) {
    ::setenv("GOOGLE_OAUTH_TOKEN_ORIGIN", "", 1);
    const auto settings = google_sign_in_settings();
    EXPECT_EQ(settings.authorization_endpoint, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(settings.token_endpoint, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(settings.setting_error, std::nullopt);
}

TEST_F(OriginVariables, TheEndpointsFollowTheOrigins) {
    ::setenv("GOOGLE_OAUTH_AUTHORIZATION_ORIGIN", "http://127.0.0.1:9409/", 1);
    ::setenv("GOOGLE_OAUTH_TOKEN_ORIGIN", "http://localhost:9410", 1);
    const auto settings = google_sign_in_settings();
    // Each endpoint is its origin with a fixed path appended, and the authorization origin's
    // trailing slash does not produce a double slash.
    EXPECT_EQ(settings.authorization_endpoint, "http://127.0.0.1:9409/o/oauth2/v2/auth");
    EXPECT_EQ(settings.token_endpoint, "http://localhost:9410/token");
}

TEST_F(OriginVariables, AnUnusableOriginFailsTheSignInBeforeTheBrowserOpens) {
    ::setenv("GOOGLE_OAUTH_AUTHORIZATION_ORIGIN", "http://accounts.example.test", 1);
    auto settings = google_sign_in_settings();
    settings.client_id = "client";
    settings.client_secret = "secret";
    fakes::FakeBackend backend;
    auto browser = std::make_shared<fakes::TestBrowser>();
    platform::App app{backend, fakes::FakeDesktop().use_opener(browser).take(), fakes::test_identity(),
                      platform::AppPaths{fail("none"), fail("none")}};
    const auto token = fakes::run_task(app.runtime(), google_sign_in(app, settings));
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().starts_with("GOOGLE_OAUTH_AUTHORIZATION_ORIGIN must be an https origin")) << token.error();
    // No URL was opened, so the bad origin was caught before the browser step.
    EXPECT_TRUE(browser->opened().empty());
}

}  // namespace
}  // namespace tesvar
