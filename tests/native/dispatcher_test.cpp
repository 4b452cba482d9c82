/*
 * Runs named commands through dispatch_command against a TestApp and checks each answer, along
 * with what it leaves in the shared state, the data folder and the fake backend. The fixture sends
 * each command with a RecordingReply, waits until the reply holds an answer and checks that there
 * is exactly one. ok and error wrap this step: when the outcome is of the other kind, they record
 * a test failure and return an empty value. Tests cover exact name matching, argument error texts,
 * opacity, the auth token and sign-out, the user context, media permissions, and the workspace and
 * main windows.
 */
#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "fakes/recording_reply.hpp"
#include "command_table.hpp"
#include "desktop/opener.hpp"

namespace tesvar {
namespace {

using fakes::TestApp;
using fakes::RecordingReply;
using platform::Json;
using testing::read_file;
using testing::ScopedEnv;
using testing::wait_until;
using testing::write_file;

class Dispatcher : public ::testing::Test {
protected:
    // Runs one command through the table and waits for its single answer.
    std::optional<Result<Json>> call(const std::string& name, Json args = Json::object()) {
        auto reply = std::make_shared<RecordingReply>();
        platform::CommandRequest request{name, std::move(args), "main", reply, nullptr};
        // A name missing from the table makes dispatch_command return false and nothing is
        // answered, so nullopt marks an unknown command.
        if (!dispatch_command(fake.app, fake.state, std::move(request))) return std::nullopt;
        EXPECT_TRUE(wait_until([&] { return reply->first().has_value(); }));
        // A second outcome on the same reply would mean the command answered twice.
        EXPECT_EQ(reply->outcomes().size(), 1u);
        return reply->first();
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto outcome = call(name, std::move(args));
        EXPECT_TRUE(outcome && *outcome) << name << ": " << (outcome && !*outcome ? outcome->error() : "not found");
        // After a failed expectation it returns an empty Json, so the calling test keeps running.
        return outcome && *outcome ? **outcome : Json();
    }
    std::string error(const std::string& name, Json args = Json::object()) {
        auto outcome = call(name, std::move(args));
        EXPECT_TRUE(outcome && !*outcome) << name;
        return outcome && !*outcome ? outcome->error() : "";
    }

    // Declared before fake, so the variable is set while the TestApp is built. Members are
    // destroyed in reverse order, so it is restored only after the TestApp is destroyed.
    ScopedEnv debug{"TESVAR_DEBUG", "1"};
    TestApp fake{std::make_shared<fakes::ManualClock>()};
};

TEST_F(Dispatcher, NamesMatchExactly) {
    // Different case, a trailing blank, a prefix, a plugin-style name and the empty name all miss
    // the table.
    for (const char* name : {"Get_opacity", "get_opacity ", "get", "GET_OPACITY", "plugin:event|listen", ""})
        EXPECT_FALSE(call(name)) << name;
    EXPECT_TRUE(call("get_opacity"));
}

TEST_F(Dispatcher, ArgumentErrorsNameTheKeyTheCommandAndTheReason) {
    // This value is set beforehand so the last check can see that no failing set_user_context
    // changed it.
    fake.state->user_context.set("kept");
    // Each error reads `invalid args `<key>` for command `<name>`: ` followed by the reason,
    // whether the key is missing or has the wrong type.
    const std::pair<std::pair<const char*, Json>, std::string> cases[] = {
        {{"set_user_context", Json::object()},
         "invalid args `prompt` for command `set_user_context`: command set_user_context missing required key prompt"},
        {{"set_user_context", {{"prompt", 5}}},
         "invalid args `prompt` for command `set_user_context`: invalid type: number, expected a string"},
        {{"set_opacity", {{"value", "0.5"}}}, "invalid args `value` for command `set_opacity`: invalid type: string, expected f64"},
        {{"auth_set_token", {{"token", true}}},
         "invalid args `token` for command `auth_set_token`: invalid type: boolean, expected a string"},
        {{"open_media_permission_settings", Json::object()},
         "invalid args `kind` for command `open_media_permission_settings`: command open_media_permission_settings missing "
         "required key kind"},
    };
    for (const auto& [request, expected] : cases) EXPECT_EQ(error(request.first, request.second), expected);
    EXPECT_EQ(fake.state->user_context.get(), "kept");  // a failed decode never runs the body
}

TEST_F(Dispatcher, OpacityDefaultsClampsAndPersists) {
    EXPECT_EQ(ok("get_opacity"), 0.8);
    // The stored values show a clamp between 0.4 and 1.0: 0.1 becomes 0.4, 1.7 becomes 1.0, and
    // values inside the range are kept.
    const std::pair<double, double> cases[] = {{0.1, 0.4}, {1.7, 1.0}, {0.75, 0.75}, {0.4, 0.4}, {1.0, 1.0}};
    for (auto [given, stored] : cases) {
        EXPECT_EQ(ok("set_opacity", {{"value", given}}), Json(nullptr));
        EXPECT_EQ(ok("get_opacity"), stored);
        // Each set writes the clamped value to data/window-state.json under `opacity`.
        EXPECT_EQ(Json::parse(read_file(fake.dir / "data/window-state.json"))["opacity"], stored);
    }
}

TEST_F(Dispatcher, OpacityReadsWhatTheFileHoldsUnclamped) {
    // A value written outside set_opacity comes back as is, even below the 0.4 floor.
    write_file(fake.dir / "data/window-state.json", R"({"opacity": 0.3})");
    EXPECT_EQ(ok("get_opacity"), 0.3);
}

// This test runs without the fixture, so TESVAR_DEBUG is not set. It reads the reply straight
// after dispatch with no wait, so it expects get_opacity to have answered by then; a string
// opacity gives the default 0.8.
TEST(DispatcherFile, OpacityOfAnotherTypeIsTheDefault) {
    TestApp fake{std::make_shared<fakes::ManualClock>()};
    write_file(fake.dir / "data/window-state.json", R"({"opacity": "0.5"})");
    auto reply = std::make_shared<RecordingReply>();
    dispatch_command(fake.app, fake.state, {"get_opacity", Json::object(), "main", reply, nullptr});
    EXPECT_EQ(reply->first()->value(), 0.8);
}

TEST_F(Dispatcher, SignOutCancelsEveryAnswerAndClearsTheToken) {
    ok("auth_set_token", {{"token", "t1"}});
    EXPECT_EQ(fake.state->require_auth_token().value(), "t1");
    // Two signals registered as active answers show which token changes cancel them.
    auto first = std::make_shared<CancelSignal>(), second = std::make_shared<CancelSignal>();
    fake.state->active_answers.set({{"a", first}, {"b", second}});

    ok("auth_set_token", {{"token", "t2"}});  // a new token stops nothing
    EXPECT_FALSE(first->cancelled());
    EXPECT_EQ(fake.state->require_auth_token().value(), "t2");

    // An empty string, a null and a missing token each sign out: every active answer is cancelled,
    // the map is emptied and the token is gone. The map is refilled on each pass because sign-out
    // empties it.
    for (const Json& args : {Json{{"token", ""}}, Json{{"token", nullptr}}, Json::object()}) {
        fake.state->active_answers.set({{"a", first}, {"b", second}});
        ok("auth_set_token", args);
        EXPECT_TRUE(first->cancelled() && second->cancelled());
        EXPECT_TRUE(fake.state->active_answers.get().empty());
        EXPECT_EQ(fake.state->require_auth_token().error(), "Not authenticated. Please sign in to use AI features.");
    }
}

TEST_F(Dispatcher, TokenIsStoredAsGivenNotTrimmed) {
    // Blanks around the token are kept byte for byte.
    ok("auth_set_token", {{"token", " spaced "}});
    EXPECT_EQ(fake.state->require_auth_token().value(), " spaced ");
}

TEST_F(Dispatcher, UserContextIsTrimmedCutAndClearedByBlanks) {
    // The answer is {success: true}, and the prompt is stored trimmed.
    EXPECT_EQ(ok("set_user_context", {{"prompt", "  be brief \n"}}), (Json{{"success", true}}));
    EXPECT_EQ(fake.state->user_context.get(), "be brief");
    std::string long_text;
    // 4200 two-byte sequences make 8400 bytes; the stored text is cut to 8000 bytes, which falls
    // on a sequence boundary.
    for (int i = 0; i < 4200; ++i) long_text += "\xC3\xA9";
    ok("set_user_context", {{"prompt", long_text}});
    EXPECT_EQ(fake.state->user_context.get()->size(), 8000u);
    ok("set_user_context", {{"prompt", " \n\t\xE3\x80\x80 "}});  // includes an ideographic space
    // Text made only of whitespace, non-ASCII included, clears the context instead of storing an
    // empty string.
    EXPECT_FALSE(fake.state->user_context.get());
}

TEST_F(Dispatcher, MediaPermissionsAreAlwaysGranted) {
    EXPECT_EQ(ok("get_media_permission_status").dump(), R"({"microphone":"granted","screenCapture":"granted"})");
    EXPECT_EQ(ok("request_microphone_permission"), "granted");
    EXPECT_EQ(ok("request_screen_capture_permission"), "granted");
}

TEST_F(Dispatcher, MediaSettingsOpenOnlyForTheMicrophone) {
    fakes::FakeOpener* opener = fake.desktop.opener;
    // The kind must be exactly `microphone`; every other kind fails with the same error and opens
    // nothing.
    for (const char* kind : {"Microphone", "screen_capture", ""}) EXPECT_EQ(error("open_media_permission_settings", {{"kind", kind}}), "Unknown media permission");
    EXPECT_TRUE(opener->opened().empty());
    opener->failure = "no application is registered to open ms-settings: addresses";
    // The opener's failure text becomes the command's error, though the attempt is still recorded.
    EXPECT_EQ(error("open_media_permission_settings", {{"kind", "microphone"}}), *opener->failure);
    EXPECT_EQ(opener->opened(), std::vector<std::string>{"ms-settings:privacy-microphone"});
    opener->failure.reset();
    EXPECT_EQ(ok("open_media_permission_settings", {{"kind", "microphone"}}), Json(nullptr));
}

TEST_F(Dispatcher, WorkspaceIsCreatedOnceThenRevealedAndFocused) {
    // The first call creates the window with this configuration; it is shown but not focused.
    EXPECT_EQ(ok("open_workspace"), Json(nullptr));
    auto workspace = fake.backend.fake_window("workspace");
    ASSERT_TRUE(workspace);
    EXPECT_EQ(workspace->config.url, "index.html?view=workspace");
    EXPECT_EQ(workspace->config.title, "Tesvar — Workspace");
    EXPECT_EQ(workspace->config.inner_size.width, 1040);
    EXPECT_EQ(workspace->config.inner_size.height, 760);
    EXPECT_EQ(workspace->config.min_inner_size->width, 440);
    EXPECT_EQ(workspace->config.min_inner_size->height, 500);
    EXPECT_TRUE(workspace->config.decorations);
    EXPECT_TRUE(workspace->config.resizable);
    EXPECT_FALSE(workspace->config.always_on_top);
    EXPECT_TRUE(workspace->visible);
    EXPECT_FALSE(workspace->focused);

    // A second call reuses the window: it is shown again and focused, and no second window
    // appears.
    EXPECT_EQ(ok("open_workspace"), Json(nullptr));
    EXPECT_EQ(fake.backend.windows().size(), 1u);
    EXPECT_EQ(workspace->show_count, 2);
    EXPECT_TRUE(workspace->focused);

    fake.backend.destroy("workspace");  // closed by the user: the next call builds it anew
    ok("open_workspace");
    EXPECT_NE(fake.backend.fake_window("workspace"), workspace);
}

TEST_F(Dispatcher, WorkspaceCreationFailureIsTheAnswer) {
    // The backend's creation error text is passed through as the answer.
    fake.backend.create_error = "cannot create windows today";
    EXPECT_EQ(error("open_workspace"), "cannot create windows today");
}

TEST_F(Dispatcher, ShowMainWindowAndQuit) {
    EXPECT_EQ(ok("show_main_window"), Json(nullptr));  // no main: still null
    auto main = fake.create_main();
    ok("show_main_window");
    EXPECT_TRUE(main->visible);
    EXPECT_EQ(ok("quit_app"), Json(nullptr));
    // quit_app answers null and leaves exit code 0 on the backend.
    EXPECT_EQ(fake.backend.exit_code, 0);
}

}  // namespace
}  // namespace tesvar
