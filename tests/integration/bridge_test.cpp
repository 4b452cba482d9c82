#include <gtest/gtest.h>

#include <iostream>
#include <regex>

#include "program.hpp"

namespace tesvar::integration {
namespace {

using namespace std::chrono_literals;

// The bridge check page reports "RESULT <view> <name> ok|fail <detail>" through the log command.
class RealBridge : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.ok()) GTEST_SKIP() << "no X display";
        program.emplace(world, std::filesystem::path{}, std::map<std::string, std::optional<std::string>>{{"TESVAR_DEBUG", "1"}},
                        TESVAR_BRIDGE_HOST);
        ASSERT_TRUE(wait_until([&] { return program->out().find("RESULT main done") != std::string::npos; }, 60s))
            << program->out() << program->err();
        wait_until([&] { return program->out().find("RESULT workspace event-workspace") != std::string::npos; }, 5s);
    }
    std::string result(const std::string& view, const std::string& name) {
        const std::regex line("RESULT " + view + " " + std::regex_replace(name, std::regex(R"([|.])"), R"(\$&)") +
                              " (ok|fail)");
        std::smatch match;
        const auto out = program->out();
        return std::regex_search(out, match, line) ? match[1].str() : "missing";
    }
    XView x;
    World world;
    std::optional<Program> program;
};

TEST_F(RealBridge, CommandsChannelsEventsPermissionsAndPolicy) {
    const std::pair<const char*, const char*> checks[] = {
        {"main", "boot-script"},                       // the hashed inline script runs under script-src 'self'
        {"main", "round-trip"},                        // get_opacity answers 0.8 on a fresh profile
        {"main", "frame-refused"},                     // a sandboxed frame's set_opacity changes nothing
        {"main", "unknown-command"},                   // "Command {} not found", case-sensitive
        {"main", "channel-order"},                     // 10,000 messages, in order
        {"main", "refused plugin:updater|check"},      // not in the permission set
        {"main", "refused plugin:dialog|open"},
        {"main", "refused plugin:global-shortcut|register"},
        {"main", "csp-blocks-altered-inline"},         // one character off the hashed script: blocked
        {"main", "event-main"},                        // an event reaches both windows ...
        {"workspace", "event-workspace"},              // ... the workspace too
    };
    for (auto [view, name] : checks) EXPECT_EQ(result(view, name), "ok") << view << " " << name << "\n" << program->out();
    EXPECT_EQ(result("main", "exception"), "missing") << program->out();
    EXPECT_NE(program->out().find("Refused a message to the desktop host from a frame other than the page's top frame"),
              std::string::npos);
}

// 1,000 mixed commands a second for 30 seconds through the real web view: program commands,
// framework commands, streams, refusals and unknown names. The page checks each answer; the
// host's ledger checks that every request was answered exactly once.
TEST(RealBridgeLoad, EveryCommandIsAnsweredExactlyOnce) {
    XView x;
    if (!x.ok()) GTEST_SKIP() << "no X display";
    World world;
    Program program(world, std::filesystem::path{},
                    std::map<std::string, std::optional<std::string>>{{"TESVAR_DEBUG", "1"}, {"TESVAR_BRIDGE_MODE", "load:30"}},
                    TESVAR_BRIDGE_HOST);
    ASSERT_TRUE(wait_until([&] { return program.out().find("RESULT main done") != std::string::npos; }, 180s))
        << program.out() << program.err();
    const std::regex line(R"(RESULT main load (ok|fail) ([^\n]*))");
    std::smatch match;
    const auto out = program.out();
    ASSERT_TRUE(std::regex_search(out, match, line)) << out;
    EXPECT_EQ(match[1].str(), "ok") << match[2].str();
    std::cout << "bridge load: " << match[2].str() << "\n";
}

}  // namespace
}  // namespace tesvar::integration
