#include <gtest/gtest.h>

#include "host/hosting_config.hpp"
#include "desktop/opener.hpp"
#include "program_identity.hpp"

namespace tesvar::platform {
namespace {

const std::string_view kHosts =
    "https://*.googleapis.com https://*.firebaseio.com wss://*.firebaseio.com wss://generativelanguage.googleapis.com "
    "https://*.cloudfunctions.net https://*.firebaseapp.com https://*.ingest.sentry.io https://*.ingest.us.sentry.io "
    "https://*.ingest.de.sentry.io";

HostingConfig build(std::span<const std::string_view> hashes = {}) {
    return hosting_config_build(app_config_text, security_config_text, program_identity(), kHosts, {{}, hashes}).value();
}

TEST(HostingConfig, IdentityAndTheOneWindow) {
    const auto config = build();
    EXPECT_EQ(config.product_name, "Tesvar");
    EXPECT_EQ(config.version, TESVAR_VERSION);
    EXPECT_EQ(config.identifier, TESVAR_IDENTIFIER);
    EXPECT_EQ(config.description, "Tesvar - AI-powered productivity application");
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "/");
    EXPECT_EQ(main.title, "Tesvar");
    EXPECT_FALSE(main.visible || main.focus || main.resizable || main.decorations || main.shadow || main.drag_drop);
    EXPECT_TRUE(main.transparent && main.always_on_top && main.skip_taskbar && main.center);
}

TEST(HostingConfig, RefusesAVersionThatIsNotSemantic) {
    for (const char* version : {"", "1.1", "1.1.2.3", "v1.1.2", "1.01.2"}) {
        auto identity = program_identity();
        identity.version = version;
        const auto built = hosting_config_build(app_config_text, security_config_text, identity, kHosts, {});
        ASSERT_FALSE(built) << version;
        EXPECT_EQ(built.error(), "the built-in version is not a semantic version");
    }
}

TEST(HostingConfig, PolicyHasItsTenDirectivesInOrder) {
    const auto config = build();
    EXPECT_EQ(config.content_security_policy.size(), 539u);
    std::vector<std::string> names;
    size_t start = 0;
    while (start < config.content_security_policy.size()) {
        auto end = config.content_security_policy.find("; ", start);
        if (end == std::string::npos) end = config.content_security_policy.size();
        const auto directive = config.content_security_policy.substr(start, end - start);
        names.push_back(directive.substr(0, directive.find(' ')));
        start = end + 2;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "font-src", "connect-src",
                                               "worker-src", "object-src", "base-uri", "frame-ancestors"}));
    EXPECT_TRUE(config.content_security_policy.starts_with("default-src 'self' customprotocol: asset:; script-src 'self'; "));
    EXPECT_TRUE(config.content_security_policy.ends_with("object-src 'none'; base-uri 'none'; frame-ancestors 'none'"));
}

TEST(HostingConfig, ScriptHashesExtendScriptSrcOnly) {
    const std::string_view hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
    const auto config = build(hashes);
    EXPECT_NE(config.content_security_policy.find("; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src"),
              std::string::npos);
}

TEST(HostingConfig, PermissionSetGrantsExactly137FrameworkCommandsToTwoWindows) {
    const auto config = build();
    EXPECT_EQ(config.permissions.commands.size(), 137u);
    const std::pair<const char*, const char*> granted[] = {
        {"plugin:event|listen", "main"}, {"plugin:opener|open_url", "workspace"}, {"plugin:log|log", "main"},
        {"plugin:window|start_dragging", "main"}, {"plugin:store|get", "workspace"}, {"plugin:os|platform", "main"}};
    for (auto [command, window] : granted) EXPECT_TRUE(config.permissions.allows(command, window)) << command;
    const std::pair<const char*, const char*> refused[] = {
        {"plugin:updater|check", "main"}, {"plugin:dialog|open", "main"}, {"plugin:global-shortcut|register", "main"},
        {"plugin:event|listen", "other"}, {"plugin:event|Listen", "main"}, {"plugin:shell|execute", "workspace"}};
    for (auto [command, window] : refused) EXPECT_FALSE(config.permissions.allows(command, window)) << command << " " << window;
}

TEST(OpenerScope, OnlyMailtoTelHttpAndHttps) {
    const auto scope = build().permissions.opener_scope;
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/a?b=c", true}, {"HTTP://example.com", true}, {"mailto:a@b.c", true}, {"tel:+123", true},
        {"file:///etc/passwd", false},       {"javascript:alert(1)", false}, {"ms-settings:privacy", false},
        {"https://", false},                 {"https://a b", false},         {"https://a\nb", false},
        {"", false},                          {"httpsx://a", false},
    };
    for (auto [url, allowed] : cases) EXPECT_EQ(opener_scope_allows(scope, url), allowed) << url;
}

}  // namespace
}  // namespace tesvar::platform
