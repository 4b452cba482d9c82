/*
 * Turns the compiled-in configuration JSON into a HostingConfig. The text is parsed without
 * exceptions and the version must be three dot-separated runs of digits. Each entry of "windows"
 * becomes a WindowConfig, with a default for every missing key. The identifier and the embedded
 * page come from the caller, not from the text.
 */
#include "platform/hosting_config.hpp"

#include <nlohmann/json.hpp>

namespace tesvar::platform {

namespace {

// Splits at each dot and needs exactly three non-empty, all-digit pieces. "1.2.3" passes; "1.2"
// and "1.2.3." fail, the latter on its empty last piece. "1.2.3-beta" fails on the non-digit in
// its third piece, and an empty string fails at once.
bool valid_semver(const std::string& version) {
    int parts = 0;
    size_t start = 0;
    while (start <= version.size()) {
        const auto dot = version.find('.', start);
        const auto piece = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos) return false;
        ++parts;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

WindowConfig window_from_json(const nlohmann::json& w) {
    WindowConfig c;
    c.label = w.value("label", "");
    c.url = w.value("url", "/");
    c.title = w.value("title", "");
    c.inner_size = {w.value("width", 800.0), w.value("height", 600.0)};
    // The minimum size is set when either key is present, and the missing side then becomes 0.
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

Result<HostingConfig> hosting_config_build(std::string_view config_text, std::string identifier, EmbeddedPage page) {
    // Passing false for exceptions makes a syntax error give a discarded value rather than a
    // throw.
    const auto json = nlohmann::json::parse(config_text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return fail("the built-in configuration is not valid JSON");
    HostingConfig config;
    config.product_name = json.value("productName", "");
    config.version = json.value("version", "");
    if (!valid_semver(config.version)) return fail("the built-in version is not a semantic version");
    config.identifier = std::move(identifier);
    config.package_name = json.value("packageName", "");
    config.description = json.value("description", "");
    for (const auto& window : json.value("windows", nlohmann::json::array())) config.windows.push_back(window_from_json(window));
    config.page = page;
    return config;
}

}  // namespace tesvar::platform
