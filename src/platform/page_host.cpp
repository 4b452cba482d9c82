/*
 * Serves requests only from the embedded file table. The hooks for the init script, page messages,
 * external navigation and destroyed windows do nothing.
 */
#include "platform/page_host.hpp"

#include "platform/assets.hpp"

namespace tesvar::platform {

EmbeddedPageHost::EmbeddedPageHost(App& app, const HostingConfig& config) : app_(app), config_(config) {}

PageResponse EmbeddedPageHost::serve(std::string_view path) {
    auto asset = asset_lookup(config_.page, path);
    // A path missing from the table gets a 404 with a plain-text body rather than a failure.
    if (!asset) return PageResponse{404, "text/plain", "not found", {}};
    return PageResponse{200, asset->mime_type, std::move(asset->bytes), {}};
}

std::string EmbeddedPageHost::init_script() { return {}; }

void EmbeddedPageHost::on_page_message(const std::string&, bool, std::string) {}

void EmbeddedPageHost::on_external_navigation(const std::string&, const std::string&) {}

void EmbeddedPageHost::on_window_destroyed(const std::string&) {}

}  // namespace tesvar::platform
