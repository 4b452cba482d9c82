#pragma once
// The hosting configuration compiled into the program: identity, the window definition,
// and the embedded page. Built once at start-up on a thread of its own.
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "platform/result.hpp"
#include "platform/window.hpp"

namespace tesvar::platform {

struct HostingConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::vector<WindowConfig> windows;
    EmbeddedPage page;
};

// Parses the built-in configuration text; `page` is the embedded file table.
Result<HostingConfig> hosting_config_build(std::string_view config_text, std::string identifier, EmbeddedPage page);

// The built-in configuration text (config/app.json).
extern const std::string_view app_config_text;

}  // namespace tesvar::platform
