/*
 * Builds one HostingConfig from the built-in app and security JSON texts, the given identity and
 * connect hosts, and the embedded page. hosting_config_build parses both texts, copies the
 * identity and checks its version, then reads each window through window_from_json. It assembles
 * the content-security policy with build_policy and the permission set with permissions_from, and
 * finally checks the icon's byte length. The failures these steps check for return an error text
 * rather than a partial config. PermissionSet::allows is consulted later for each command call.
 */
#include "host/hosting_config.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/version.hpp"

namespace tesvar::platform {

namespace {

// Each absent key falls back to the default written beside it, so an empty object gives an 800 x
// 600 window at "/" that is resizable, decorated, shadowed, visible and focused.
WindowConfig window_from_json(const nlohmann::json& w) {
    WindowConfig c;
    c.label = w.value("label", "");
    c.url = w.value("url", "/");
    c.title = w.value("title", "");
    c.inner_size = {w.value("width", 800.0), w.value("height", 600.0)};
    // The minimum size is set only when at least one bound is named, and the other bound then
    // defaults to 0: {"minWidth": 400} gives a minimum of 400 x 0.
    if (w.contains("minWidth") || w.contains("minHeight"))
        c.min_inner_size = LogicalSize{w.value("minWidth", 0.0), w.value("minHeight", 0.0)};
    c.resizable = w.value("resizable", true);
    c.transparent = w.value("transparent", false);
    c.decorations = w.value("decorations", true);
    c.shadow = w.value("shadow", true);
    c.always_on_top = w.value("alwaysOnTop", false);
    c.skip_taskbar = w.value("skipTaskbar", false);
    c.visible = w.value("visible", true);
    c.focus = w.value("focus", true);
    c.center = w.value("center", false);
    c.drag_drop = w.value("dragDropEnabled", true);
    return c;
}

}  // namespace

// Both checks must pass, so a command granted only for other windows is refused, and so is a
// listed window asking for an ungranted command. The label check is a linear scan; the command
// check uses the set's transparent comparator, so no string is built from the view.
bool PermissionSet::allows(std::string_view command, std::string_view window_label) const {
    const bool window_ok = std::find(window_labels.begin(), window_labels.end(), window_label) != window_labels.end();
    return window_ok && commands.contains(command);
}

namespace {

// Each directive must be a two-element [name, sources] array, and directives are joined with "; "
// in the order given. Only the first "{connect-hosts}" in a sources text is replaced. For
// script-src, each of the page's script hashes is appended after a space, so a page with two
// hashes lists both after the configured sources.
Result<std::string> build_policy(const nlohmann::json& directives, std::string_view connect_hosts, const EmbeddedPage& page) {
    if (!directives.is_array()) return fail("the built-in security policy is missing");
    std::string policy;
    for (const auto& directive : directives) {
        if (!directive.is_array() || directive.size() != 2) return fail("the built-in security policy is malformed");
        const auto name = directive[0].get<std::string>();
        auto sources = directive[1].get<std::string>();
        if (const auto at = sources.find("{connect-hosts}"); at != std::string::npos)
            sources.replace(at, std::string_view("{connect-hosts}").size(), connect_hosts);
        if (name == "script-src")
            for (const auto& hash : page.script_hashes) sources += " " + std::string(hash);
        if (!policy.empty()) policy += "; ";
        policy += name + " " + sources;
    }
    return policy;
}

// Missing keys give no windows, local_only true and no commands. Each group's list becomes full
// command names: group "x" with ["a", "b"] grants "plugin:x|a" and "plugin:x|b".
PermissionSet permissions_from(const nlohmann::json& json) {
    PermissionSet set;
    set.window_labels = json.value("windows", std::vector<std::string>{});
    set.local_only = json.value("localOnly", true);
    set.opener_scope = json.value("openerScope", std::vector<std::string>{});
    const auto granted = json.value("commands", nlohmann::json::object());
    for (const auto& [group, commands] : granted.items())
        for (const auto& command : commands) set.commands.insert("plugin:" + group + "|" + command.get<std::string>());
    return set;
}

}  // namespace

Result<HostingConfig> hosting_config_build(std::string_view config_text, std::string_view security_text,
                                           const AppIdentity& identity, std::string_view connect_hosts, EmbeddedPage page) {
    // Parsing with exceptions turned off yields a discarded value on bad text, which is tested
    // here instead of catching an exception.
    const auto security = nlohmann::json::parse(security_text, nullptr, false);
    if (security.is_discarded() || !security.is_object()) return fail("the built-in security configuration is not valid JSON");
    const auto json = nlohmann::json::parse(config_text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail("the built-in configuration is not valid JSON");
    HostingConfig config;
    config.product_name = identity.product_name;
    config.version = identity.version;
    // The identity's version must parse as a semantic version; only the check matters, the parsed
    // value is not kept.
    if (!version_parse(config.version)) return fail("the built-in version is not a semantic version");
    config.identifier = identity.identifier;
    config.package_name = identity.package_name;
    config.description = json.value("description", "");
    for (const auto& window : json.value("windows", nlohmann::json::array())) config.windows.push_back(window_from_json(window));
    // A missing "csp" key yields a null JSON value, which build_policy rejects because it is not
    // an array.
    auto policy = build_policy(security.value("csp", nlohmann::json()), connect_hosts, page);
    if (!policy) return fail(policy.error());
    config.content_security_policy = std::move(*policy);
    config.permissions = permissions_from(security.value("permissions", nlohmann::json::object()));
    config.page = page;
    config.window_icon_rgba = window_icon_rgba;
    // The icon must hold exactly 32 x 32 pixels of 4 bytes each, i.e. 4096 bytes; any other length
    // stops the build.
    if (config.window_icon_rgba.size() != kWindowIconSide * kWindowIconSide * 4) return fail("the built-in window icon is malformed");
    return config;
}

}  // namespace tesvar::platform
