#include <gtest/gtest.h>

#include "fakes/fake_app.hpp"
#include "host/bridge.hpp"

namespace tesvar::platform {
namespace {

using fakes::FakeApp;
using fakes::FakeWindow;

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        config = hosting_config_build(app_config_text, security_config_text, "com.tesvar.test", "https://*.example.com",
                                      embedded_page())
                     .value();
        bridge = std::make_shared<BridgeHost>(
            fake.app, config,
            BridgeHooks{.dispatch =
                            [this](CommandRequest request) {
                                if (request.name == "echo") {
                                    request.reply->send(request.args);
                                    request.reply->send(Json("a second answer is ignored"));
                                    return true;
                                }
                                if (request.name == "stream") {
                                    auto channel = request.open_channel(7);
                                    channel->send("a");
                                    channel->send("b");
                                    kept_channel = channel;
                                    request.reply->send(Json(2));
                                    return true;
                                }
                                return false;
                            },
                        .reveal = nullptr,
                        .open_url = [this](const std::string& url) -> Status {
                            opened.push_back(url);
                            return {};
                        }});
        for (const char* label : {"main", "workspace", "stranger"}) {
            WindowConfig window;
            window.label = label;
            (void)fake.backend.create_window(window);
        }
        main = fake.backend.fake_window("main");
    }
    void send(const std::string& label, const Json& message, bool trusted = true) {
        bridge->on_page_message(label, trusted, message.dump());
    }
    std::string last_script(const std::string& label) {
        auto scripts = fake.backend.fake_window(label)->scripts();
        return scripts.empty() ? "" : scripts.back();
    }

    FakeApp fake;
    HostingConfig config;
    std::shared_ptr<BridgeHost> bridge;
    std::shared_ptr<FakeWindow> main;
    std::shared_ptr<Channel> kept_channel;
    std::vector<std::string> opened;
};

const std::string kCall = "window.__TESVAR_INTERNALS__&&window.__TESVAR_INTERNALS__.";

TEST_F(Bridge, EachRequestIsAnsweredExactlyOnce) {
    send("main", {{"id", 41}, {"cmd", "echo"}, {"args", {{"x", 1}}}});
    EXPECT_EQ(main->scripts(), std::vector<std::string>{kCall + "__reply(41,true,{\"x\":1})"});
    send("main", {{"id", 42}, {"cmd", "nope"}});
    EXPECT_EQ(last_script("main"), kCall + "__reply(42,false,\"Command nope not found\")");
}

TEST_F(Bridge, MalformedMessagesAreDropped) {
    // Ids that are no whole number of 64 bits (the sanitizer builds catch a conversion of one).
    for (const char* text : {"not json", "[]", "{\"cmd\":\"echo\"}", "{\"id\":-1,\"cmd\":\"echo\"}", "{\"id\":\"7\"}",
                             "{\"id\":2.2e21,\"cmd\":\"echo\"}", "{\"id\":18446744073709551616.0,\"cmd\":\"echo\"}",
                             "{\"id\":1.5,\"cmd\":\"echo\"}"})
        bridge->on_page_message("main", true, text);
    EXPECT_TRUE(main->scripts().empty());
    bridge->on_page_message("main", true, "{\"id\":7.0,\"cmd\":\"echo\"}");
    EXPECT_EQ(main->scripts().size(), 1u);  // a whole number written as a float is an id
}

TEST_F(Bridge, OnlyTheEmbeddedPageInTheTwoWindowsMayCallAnything) {
    send("main", {{"id", 1}, {"cmd", "echo"}}, /*trusted=*/false);
    EXPECT_EQ(last_script("main"), kCall + "__reply(1,false,\"this page is not allowed to call the desktop host\")");
    send("stranger", {{"id", 2}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "x"}, {"handler", 3}}}});
    EXPECT_EQ(last_script("stranger"), kCall + "__reply(2,false,\"this page is not allowed to call the desktop host\")");
}

TEST_F(Bridge, FrameworkCommandsOutsideThePermissionSetAreRefused) {
    for (const char* command : {"plugin:updater|check", "plugin:dialog|save", "plugin:global-shortcut|register"}) {
        send("workspace", {{"id", 5}, {"cmd", command}});
        EXPECT_EQ(last_script("workspace"), kCall + "__reply(5,false," + Json(std::string(command) + " not allowed").dump() + ")");
    }
    send("main", {{"id", 6}, {"cmd", "plugin:tray|new"}});  // granted, but nothing here serves it
    EXPECT_EQ(last_script("main"), kCall + "__reply(6,false,\"plugin:tray|new is not available on this desktop\")");
}

TEST_F(Bridge, EventsReachTheListenersOfEveryWindowOrOneWindow) {
    send("main", {{"id", 1}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "ping"}, {"handler", 100}}}});
    send("workspace", {{"id", 1}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "ping"}, {"handler", 200}}}});
    bridge->emit("ping", {{"n", 1}});
    EXPECT_EQ(last_script("main"), kCall + "__callback(100,{\"event\":\"ping\",\"id\":1,\"payload\":{\"n\":1}})");
    EXPECT_EQ(last_script("workspace"), kCall + "__callback(200,{\"event\":\"ping\",\"id\":2,\"payload\":{\"n\":1}})");

    send("main", {{"id", 2}, {"cmd", "plugin:event|emit_to"},
                  {"args", {{"event", "ping"}, {"target", {{"kind", "WebviewWindow"}, {"label", "workspace"}}}, {"payload", 2}}}});
    EXPECT_EQ(last_script("workspace"), kCall + "__callback(200,{\"event\":\"ping\",\"id\":2,\"payload\":2})");
    EXPECT_EQ(last_script("main"), kCall + "__reply(2,true,null)");

    send("main", {{"id", 3}, {"cmd", "plugin:event|unlisten"}, {"args", {{"event", "ping"}, {"eventId", 1}}}});
    const auto before = main->scripts().size();
    bridge->emit("ping", nullptr);
    EXPECT_EQ(main->scripts().size(), before);  // unlistened: nothing more for main
}

TEST_F(Bridge, ClosedWindowLosesItsListenersAndLateAnswersAreDropped) {
    send("workspace", {{"id", 1}, {"cmd", "plugin:event|listen"}, {"args", {{"event", "ping"}, {"handler", 1}}}});
    auto workspace = fake.backend.fake_window("workspace");
    fake.backend.destroy("workspace");
    bridge->on_window_destroyed("workspace");
    bridge->emit("ping", nullptr);  // nobody left to call: no crash
    send("workspace", {{"id", 2}, {"cmd", "echo"}});
    EXPECT_EQ(workspace->scripts().size(), 1u);  // only the listen answer from before the close
}

TEST_F(Bridge, ChannelMessagesCarryTheirIndexAndEndOnce) {
    send("main", {{"id", 9}, {"cmd", "stream"}});
    auto scripts = main->scripts();
    ASSERT_EQ(scripts.size(), 3u);
    EXPECT_EQ(scripts[0], kCall + "__channel(7,0,\"a\")");
    EXPECT_EQ(scripts[1], kCall + "__channel(7,1,\"b\")");
    EXPECT_EQ(scripts[2], kCall + "__reply(9,true,2)");
    kept_channel.reset();  // released by the native side: ends the channel
    EXPECT_EQ(last_script("main"), kCall + "__channel(7,2,null,true)");
}

TEST_F(Bridge, OpenerHonoursItsScopeAndIgnoresANamedProgram) {
    send("main", {{"id", 1}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", "https://example.com"}, {"with", "xterm"}}}});
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com"});
    send("main", {{"id", 2}, {"cmd", "plugin:opener|open_url"}, {"args", {{"url", "file:///etc/passwd"}}}});
    EXPECT_EQ(last_script("main"), kCall + "__reply(2,false,\"Not allowed to open url file:///etc/passwd\")");
    bridge->on_external_navigation("main", "javascript:alert(1)");
    bridge->on_external_navigation("main", "https://link.example/");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com", "https://link.example/"}));
}

TEST_F(Bridge, StoreNamesStayInsideTheDataFolder) {
    send("main", {{"id", 1}, {"cmd", "plugin:store|set"}, {"args", {{"path", "../escape.json"}, {"key", "k"}, {"value", 1}}}});
    EXPECT_EQ(last_script("main"), kCall + "__reply(1,false,\"invalid store name: ../escape.json\")");
    send("main", {{"id", 2}, {"cmd", "plugin:store|set"}, {"args", {{"path", "page.json"}, {"key", "k"}, {"value", 1}}}});
    send("main", {{"id", 3}, {"cmd", "plugin:store|get"}, {"args", {{"path", "page.json"}, {"key", "k"}}}});
    EXPECT_EQ(last_script("main"), kCall + "__reply(3,true,1)");
}

TEST_F(Bridge, PageLogRecordsAndWindowCommands) {
    send("main", {{"id", 1}, {"cmd", "plugin:log|log"}, {"args", {{"level", 5}, {"message", "[crash] Error: x"}}}});
    EXPECT_EQ(last_script("main"), kCall + "__reply(1,true,null)");
    send("main", {{"id", 2}, {"cmd", "plugin:window|set_size"}, {"args", {{"width", 400}, {"height", 300}}}});
    EXPECT_EQ(main->calls.back(), "set_size 400x300");
    send("main", {{"id", 3}, {"cmd", "plugin:window|hide"}, {"args", {{"label", "stranger"}}}});
    EXPECT_EQ(last_script("main"), kCall + "__reply(3,false,\"plugin:window|hide not allowed on window stranger\")");
}

TEST_F(Bridge, HtmlGoesOutWithThePolicyAndUnknownPathsAre404) {
    const auto page = bridge->serve("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.mime_type, "text/html");
    const auto csp = std::find_if(page.headers.begin(), page.headers.end(),
                                  [](const auto& h) { return h.first == "Content-Security-Policy"; });
    ASSERT_NE(csp, page.headers.end());
    EXPECT_EQ(csp->second, config.content_security_policy);
    EXPECT_EQ(bridge->serve("/missing.js").status, 404);
    EXPECT_EQ(bridge->serve("/../index.html").status, 404);
}

}  // namespace
}  // namespace tesvar::platform
