#pragma once
// The hosting configuration compiled into the program: the identity the layer above gives, the
// window definition, the content-security policy, the permission set and the embedded page.
// Built once at start-up.
#include <set>
#include <string>
#include <vector>

#include "host/assets.hpp"
#include "base/result.hpp"
#include "desktop/identity.hpp"
#include "desktop/window.hpp"

namespace tesvar::platform {

// Which framework commands ("plugin:<group>|<command>") the embedded page may call, from which windows.
struct PermissionSet {
    std::vector<std::string> window_labels;
    bool local_only = true;
    std::set<std::string, std::less<>> commands;
    std::vector<std::string> opener_scope;

    bool allows(std::string_view command, std::string_view window_label) const;
};

struct HostingConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;  // with the page's script hashes in script-src
    PermissionSet permissions;
    EmbeddedPage page;
    std::string_view window_icon_rgba;  // 32 x 32 RGBA pixels, the default window icon
};

inline constexpr int kWindowIconSide = 32;

// Parses the built-in configuration texts; `identity` names the program (its version must be a
// semantic one); `connect_hosts` fills connect-src; `page` is the embedded file table, whose
// script hashes extend script-src.
Result<HostingConfig> hosting_config_build(std::string_view app_text, std::string_view security_text,
                                           const AppIdentity& identity, std::string_view connect_hosts, EmbeddedPage page);

// The built-in configuration texts (config/app.json, config/security.json).
extern const std::string_view app_config_text;
extern const std::string_view security_config_text;
extern const std::string_view window_icon_rgba;

}  // namespace tesvar::platform
