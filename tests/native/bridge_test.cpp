/*
 * Tests the host side of the page bridge: messages posted by pages in webview windows are checked
 * against the window's current load key, the trusted flag and the window's permissions, then
 * dispatched to the hooks or to built-in plugin handlers. Every request gets one answer, a JSON
 * array such as [true,value] or [false,"message"], passed to the callback given with the message;
 * events and channel messages instead reach the page as scripts run in its window. The fixture
 * builds the config and the BridgeHost, creates three fake windows and loads each one to learn its
 * key. Loading a window again gives it a new key, and any message carrying the old key goes
 * unanswered.
 */
#include <gtest/gtest.h>

#include <map>

#include "fakes/test_app.hpp"
#include "fakes/log_capture.hpp"
#include "host/bridge.hpp"

namespace tesvar::platform {
namespace {

using fakes::TestApp;
using fakes::FakeWindow;

// Fixture shared by every test below; answers are kept per window label so each test can read them
// back in order.
class Bridge : public ::testing::Test {
protected:
    // The config has to exist before the bridge, and the windows before their keys are read, so
    // this order matters.
    void SetUp() override {
        // Built from the app and security texts, a test identity, an origin pattern and the
        // embedded page; .value() assumes the build succeeds.
        config = hosting_config_build(app_config_text, security_config_text, fakes::test_identity(), "https://*.example.com",
                                      embedded_page())
                     .value();
        // The dispatch hook returns true for a command it handled; returning false makes the
        // bridge answer "Command <name> not found".
        bridge = std::make_shared<BridgeHost>(
            fake.app, config,
            BridgeHooks{.dispatch =
                            [this](CommandRequest request) {
                                if (request.name == "echo") {
                                    request.reply->send(request.args);
                                    // A second reply to the same request;
                                    // EachRequestIsAnsweredExactlyOnce expects only the first to
                                    // reach the page.
                                    request.reply->send(Json("a second answer is ignored"));
                                    return true;
                                }
                                if (request.name == "stream") {
                                    // Channel 7 numbers its messages from 0, so "a" is index 0 and
                                    // "b" index 1.
                                    auto channel = request.open_channel(7);
                                    channel->send("a");
                                    channel->send("b");
                                    // Keeping the channel keeps it open until the test resets
                                    // kept_channel, which is what sends the end message.
                                    kept_channel = channel;
                                    request.reply->send(Json(2));
                                    return true;
                                }
                                return false;
                            },
                        .reveal = nullptr,
                        .open_url = [this](const std::string& url) -> Status {
                            // Records every URL the bridge lets through, so the opener tests can
                            // check which ones were opened.
                            opened.push_back(url);
                            // An empty Status reports success.
                            return {};
                        }});
        // "stranger" is created like the other two, but
        // OnlyTheEmbeddedPageInTheTwoWindowsMayCallAnything shows its calls are refused.
        for (const char* label : {"main", "workspace", "stranger"}) {
            WindowConfig window;
            window.label = label;
            (void)fake.backend.create_window(window);
        }
        main = fake.backend.fake_window("main");
        // Each load issues a fresh key, so this has to run after every window exists.
        for (const char* label : {"main", "workspace", "stranger"}) keys[label] = load(label);
    }
    // A new load of the window's page: the key its interface script carries.
    std::string load(const std::string& label) {
        // The script holds the key as var key = "…"; if the script contains var key = "abc", the
        // key returned is abc.
        const std::string script = bridge->init_script(label);
        const std::string_view marker = "var key = \"";
        const auto at = script.find(marker);
        // Returns an empty key when the marker is missing, and messages with that key are not
        // answered.
        return at == std::string::npos ? "" : script.substr(at + marker.size(), script.find('"', at + marker.size()) - at - marker.size());
    }
    // The message as the window's top frame posts it: with the load's key.
    void send(const std::string& label, Json message, bool trusted = true) {
        // Overwrites any key already in the message, so tests that need a wrong key call
        // on_page_message directly.
        message["key"] = keys[label];
        bridge->on_page_message(label, trusted, message.dump(), answer_to(label));
    }
    // Where the answers to a window's requests go, in order.
    PageAnswer answer_to(const std::string& label) {
        // Captures the label by value, so the callback still files answers under the right window
        // after this call returns.
        return [this, label](std::string text) { answers[label].push_back(std::move(text)); };
    }
    // Raw text from the top frame of `main`: the key goes in first.
    void send_text(std::string text) {
        // {"id":7} becomes {"key":"K","id":7}; text not starting with a brace, such as "not json"
        // or "[]", goes through with no key.
        if (text.starts_with('{')) text.insert(1, "\"key\":\"" + keys["main"] + "\",");
        bridge->on_page_message("main", true, std::move(text), answer_to("main"));
    }
    std::string last_script(const std::string& label) {
        auto scripts = fake.backend.fake_window(label)->scripts();
        // Returns the script most recently run in that window, or "" when none has run.
        return scripts.empty() ? "" : scripts.back();
    }
    std::string last_answer(const std::string& label) { return answers[label].empty() ? "" : answers[label].back(); }

    TestApp fake{std::make_shared<fakes::ManualClock>()};
    HostingConfig config;
    std::shared_ptr<BridgeHost> bridge;
    std::shared_ptr<FakeWindow> main;
    // Holds the "stream" channel so that releasing it can be timed within the test.
    std::shared_ptr<Channel> kept_channel;
    std::vector<std::string> opened;
    std::map<std::string, std::string> keys;
    std::map<std::string, std::vector<std::string>> answers;
};

// Prefix of every script the bridge runs in a page; because of the && guard, the call does nothing
// on a page that lacks the internals object.
const std::string kCall = "window.__TESVAR_INTERNALS__&&window.__TESVAR_INTERNALS__.";

TEST_F(Bridge, EachRequestIsAnsweredExactlyOnce) {
    send("main", {{"id", 41}, {"cmd", "echo"}, {"args", {{"x", 1}}}});
    // The echo hook sent two replies, yet only one answer is recorded.
    EXPECT_EQ(answers["main"], std::vector<std::string>{"[true,{\"x\":1}]"});
    send("main", {{"id", 42}, {"cmd", "nope"}});
    EXPECT_EQ(last_answer("main"), "[false,\"Command nope not found\"]");
}

TEST_F(Bridge, MalformedMessagesAreDropped) {
    // Ids that are no whole number of 64 bits (the sanitizer builds catch a conversion of one).
    for (const char* text : {"not json", "[]", "{\"cmd\":\"echo\"}", "{\"id\":-1,\"cmd\":\"echo\"}", "{\"id\":\"7\"}",
                             "{\"id\":2.2e21,\"cmd\":\"echo\"}", "{\"id\":18446744073709551616.0,\"cmd\":\"echo\"}",
                             "{\"id\":1.5,\"cmd\":\"echo\"}"})
        send_text(text);
    // None of these texts gets an answer, not even an error.
    EXPECT_TRUE(answers["main"].empty());
    send_text("{\"id\":7.0,\"cmd\":\"echo\"}");
    EXPECT_EQ(answers["main"].size(), 1u);  // a whole number written as a float is an id
}

// Any frame of the view reaches the handler, a sandboxed one created by page script included.
// Only the top frame of the current load knows its key; the rest get no answer, logged once.
TEST_F(Bridge, OnlyTheTopFrameOfTheCurrentLoadIsAnswered) {
    fakes::LogCapture log;
    const Json request{{"id", 3}, {"cmd", "echo"}, {"args", {{"x", 1}}}};
    const std::string previous_key = keys["main"];
    // Reloading main makes previous_key stale, so it becomes the third wrong key tried below.
    keys["main"] = load("main");
    // In turn: no key at all, a guessed key, and the previous load's key.
    for (const std::string& key : {std::string(), std::string("guess"), previous_key}) {
        Json message = request;
        if (!key.empty()) message["key"] = key;
        bridge->on_page_message("main", true, message.dump(), answer_to("main"));
    }
    // This message has no key either, so it goes unanswered despite its nesting.
    bridge->on_page_message("main", true, "{\"id\":4,\"cmd\":\"echo\",\"args\":" + std::string(1000, '[') + "}", answer_to("main"));
    EXPECT_TRUE(answers["main"].empty());
    const auto text = log.text();
    const std::string refused = "Refused a message to the desktop host from a frame other than the page's top frame";
    EXPECT_NE(text.find(refused), std::string::npos) << text;
    // find and rfind meet only when the refusal was logged once across all four refused messages.
    EXPECT_EQ(text.find(refused), text.rfind(refused));  // once per load
    send("main", request);
    EXPECT_EQ(answers["main"], std::vector<std::string>{"[true,{\"x\":1}]"});
    send("workspace", {{"id", 5}, {"cmd", "echo"}});
    EXPECT_EQ(last_answer("workspace"), "[true,{}]");
    Json foreign{{"id", 6}, {"cmd", "echo"}, {"key", keys["main"]}};  // another window's key is not its own
    bridge->on_page_message("workspace", true, foreign.dump(), answer_to("workspace"));
    EXPECT_EQ(answers["workspace"].size(), 1u);
}

// Nesting deep enough to exhaust the stack of a recursive parser, copier or writer, wherever it
// sits in a request, is answered with an error and nothing else happens.
TEST_F(Bridge, DeeplyNestedRequestsAreAnsweredWithAnError) {
    // Makes depth opening brackets followed by as many closing ones; nested(2) is "[[]]".
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::pair<uint64_t, std::string> requests[] = {
        {11, "{\"id\":11,\"cmd\":\"plugin:store|set\",\"args\":{\"path\":\"x.json\",\"key\":\"k\",\"value\":" + nested(100'000) + "}}"},
        {12, "{\"id\":12,\"cmd\":\"plugin:event|emit\",\"args\":{\"event\":\"e\",\"payload\":" + nested(100'000) + "}}"},
        {13, "{\"id\":13,\"cmd\":\"echo\",\"args\":{\"x\":" + nested(1'000'000) + "}}"},
    };
    for (const auto& [id, text] : requests) {
        send_text(text);
        // The same nesting error comes back whether the deep value sits in a store value, an event
        // payload or echo arguments.
        EXPECT_EQ(last_answer("main"), "[false,\"the request could not be read: the JSON nests deeper than 128 levels\"]") << id;
    }
    EXPECT_EQ(answers["main"].size(), 3u);
    // No script ran in the page, so none of the three requests emitted anything.
    EXPECT_TRUE(main->scripts().empty());
}

// JavaScript text can hold half a surrogate pair; JSON.stringify writes it as an escape.
TEST_F(Bridge, LoneSurrogatesReadAsReplacementCharacters) {
    send_text(R"({"id":21,"cmd":"echo","args":{"a":"a\ud800b","b":"\udc00","c":"\ud83d\ude00","d":"x\ud800\ud800"}})");
    EXPECT_EQ(last_answer("main"), "[true,{\"a\":\"a\uFFFDb\",\"b\":\"\uFFFD\",\"c\":\"\U0001F600\",\"d\":\"x\uFFFD\uFFFD\"}]");
}

TEST_F(Bridge, OnlyTheEmbeddedPageInTheTwoWindowsMayCallAnything) {
    // Even with the right key, a message not marked trusted is refused.
    send("main", {{"id", 1}, {"cmd", "echo"}}, /*trusted=*/false);
    EXPECT_EQ(last_answer("main"), "[false,\"this page is not allowed to call the desktop host\"]");
    // stranger's message carries its own valid key and is still refused.
    send("stranger", {{"id", 2}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}, {"handler", 3}}}});
    EXPECT_EQ(last_answer("stranger"), "[false,\"this page is not allowed to call the desktop host\"]");
}

TEST_F(Bridge, FrameworkCommandsOutsideThePermissionSetAreRefused) {
    for (const char* command : {"plugin:updater|check", "plugin:dialog|save", "plugin:global-shortcut|register"}) {
        send("workspace", {{"id", 5}, {"cmd", command}});
        // The expected text goes through Json::dump, so it matches the quoting the bridge uses for
        // its message string.
        EXPECT_EQ(last_answer("workspace"), "[false," + Json(std::string(command) + " not allowed").dump() + "]");
    }
    send("main", {{"id", 6}, {"cmd", "plugin:tray|new"}});  // granted, but nothing here serves it
    EXPECT_EQ(last_answer("main"), "[false,\"plugin:tray|new is not available on this desktop\"]");
}

TEST_F(Bridge, EventsReachTheListenersOfEveryWindowOrOneWindow) {
    send("main", {{"id", 1}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "ping"}, {"handler", 100}}}});
    send("workspace", {{"id", 1}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "ping"}, {"handler", 200}}}});
    // Listener ids run across windows in the order of listening: main's listener got 1 and
    // workspace's got 2, as the payloads show.
    bridge->emit("ping", {{"n", 1}});
    EXPECT_EQ(last_script("main"), kCall + "__callback(100,{\"event\":\"ping\",\"id\":1,\"payload\":{\"n\":1}})");
    EXPECT_EQ(last_script("workspace"), kCall + "__callback(200,{\"event\":\"ping\",\"id\":2,\"payload\":{\"n\":1}})");

    // emit_to reaches only the workspace listener, and the sender's answer is null.
    send("main", {{"id", 2}, {"cmd", "plugin:event|emit_to"},
                  {"args", {{"event", "ping"}, {"target", {{"kind", "WebviewWindow"}, {"label", "workspace"}}}, {"payload", 2}}}});
    EXPECT_EQ(last_script("workspace"), kCall + "__callback(200,{\"event\":\"ping\",\"id\":2,\"payload\":2})");
    EXPECT_EQ(last_answer("main"), "[true,null]");

    // eventId 1 is the id main's listener was given above.
    send("main", {{"id", 3}, {"cmd", "plugin:event|unlisten"}, {"args", {{"event", "ping"}, {"eventId", 1}}}});
    const auto before = main->scripts().size();
    bridge->emit("ping", nullptr);
    EXPECT_EQ(main->scripts().size(), before);  // unlistened: nothing more for main
}

TEST_F(Bridge, ClosedWindowLosesItsListeners) {
    send("workspace", {{"id", 1}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "ping"}, {"handler", 1}}}});
    auto workspace = fake.backend.fake_window("workspace");
    fake.backend.destroy("workspace");
    // The backend destroys the window first, and then the bridge is told; workspace still points
    // at the old window so its scripts can be checked.
    bridge->on_window_destroyed("workspace");
    bridge->emit("ping", nullptr);  // nobody left to call: no crash
    EXPECT_TRUE(workspace->scripts().empty());
}

TEST_F(Bridge, ChannelMessagesCarryTheirIndexAndEndOnce) {
    send("main", {{"id", 9}, {"cmd", "stream"}});
    auto scripts = main->scripts();
    ASSERT_EQ(scripts.size(), 2u);
    // Each channel script holds the channel id, the message index and the payload; the end message
    // adds a null payload and true.
    EXPECT_EQ(scripts[0], kCall + "__channel(7,0,\"a\")");
    EXPECT_EQ(scripts[1], kCall + "__channel(7,1,\"b\")");
    EXPECT_EQ(answers["main"], std::vector<std::string>{"[true,2]"});
    kept_channel.reset();  // released by the native side: ends the channel
    EXPECT_EQ(last_script("main"), kCall + "__channel(7,2,null,true)");
}

TEST_F(Bridge, OpenerHonoursItsScopeAndIgnoresANamedProgram) {
    // The "with" program is ignored and only the URL reaches the open_url hook.
    send("main", {{"id", 1}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://example.com"}, {"with", "xterm"}}}});
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com"});
    // A file URL is outside the opener's scope, so it is refused and the hook never sees it.
    send("main", {{"id", 2}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", "file:///etc/passwd"}}}});
    EXPECT_EQ(last_answer("main"), "[false,\"Not allowed to open url file:///etc/passwd\"]");
    // A javascript: navigation is not passed on, while the https link is handed to open_url.
    bridge->on_external_navigation("main", "javascript:alert(1)");
    bridge->on_external_navigation("main", "https://link.example/");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com", "https://link.example/"}));
}

TEST_F(Bridge, StoreNamesStayInsideTheDataFolder) {
    // A store path that climbs with .. is refused before anything is written.
    send("main", {{"id", 1}, {"cmd", "plugin:store|set"}, {"args", {{"path", "../escape.json"}, {"key", "k"}, {"value", 1}}}});
    EXPECT_EQ(last_answer("main"), "[false,\"invalid store name: ../escape.json\"]");
    // A value stored under page.json can be read back by a later get.
    send("main", {{"id", 2}, {"cmd", "plugin:store|set"}, {"args", {{"path", "page.json"}, {"key", "k"}, {"value", 1}}}});
    send("main", {{"id", 3}, {"cmd", "plugin:store|get"}, {"args", {{"path", "page.json"}, {"key", "k"}}}});
    EXPECT_EQ(last_answer("main"), "[true,1]");
}

TEST_F(Bridge, PageLogRecordsAndWindowCommands) {
    // A page log record at level 5 is accepted and answered with null.
    send("main", {{"id", 1}, {"cmd", "plugin:log|log"}, {"args", {{"level", 5}, {"message", "[crash] Error: x"}}}});
    EXPECT_EQ(last_answer("main"), "[true,null]");
    send("main", {{"id", 2}, {"cmd", "plugin:window|set_size"}, {"args", {{"width", 400}, {"height", 300}}}});
    EXPECT_EQ(main->calls.back(), "set_size 400x300");
    // main is refused when it tries to hide another window.
    send("main", {{"id", 3}, {"cmd", "plugin:window|hide"}, {"args", {{"label", "stranger"}}}});
    EXPECT_EQ(last_answer("main"), "[false,\"plugin:window|hide not allowed on window stranger\"]");
}

TEST_F(Bridge, DoublePressTogglesOnlyAResizableWindow) {
    // Every toggle is answered with null, including the one a non-resizable window ignores.
    const auto toggle = [&](int id) {
        send("main", {{"id", id}, {"cmd", "plugin:window|internal_toggle_maximize"}, {"args", Json::object()}});
        EXPECT_EQ(last_answer("main"), "[true,null]") << id;
    };
    toggle(1);
    EXPECT_TRUE(main->maximized);
    toggle(2);
    EXPECT_FALSE(main->maximized);
    main->config.resizable = false;  // as the overlay is
    toggle(3);
    EXPECT_FALSE(main->maximized);
    EXPECT_EQ(main->calls.back(), "toggle_maximize");
}

TEST_F(Bridge, HtmlGoesOutWithThePolicyAndUnknownPathsAre404) {
    // The root path serves the embedded page with a Content-Security-Policy header equal to the
    // one in the config.
    const auto page = bridge->serve("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.mime_type, "text/html");
    const auto csp = std::find_if(page.headers.begin(), page.headers.end(),
                                  [](const auto& h) { return h.first == "Content-Security-Policy"; });
    ASSERT_NE(csp, page.headers.end());
    EXPECT_EQ(csp->second, config.content_security_policy);
    EXPECT_EQ(bridge->serve("/missing.js").status, 404);
    // A path that climbs out of the page's folder gets the same 404 as an unknown file.
    EXPECT_EQ(bridge->serve("/../index.html").status, 404);
}

}  // namespace
}  // namespace tesvar::platform
