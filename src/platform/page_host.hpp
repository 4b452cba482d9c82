/*
 * A PageHost that answers each requested path from the embedded page in the hosting configuration.
 */
#pragma once
// Serves the embedded page into the windows and carries the page's messages.
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/hosting_config.hpp"

namespace tesvar::platform {

class EmbeddedPageHost : public PageHost {
public:
    EmbeddedPageHost(App& app, const HostingConfig& config);

    PageResponse serve(std::string_view path) override;
    std::string init_script() override;
    void on_page_message(const std::string& window_label, bool trusted, std::string message) override;
    void on_external_navigation(const std::string& window_label, const std::string& url) override;
    void on_window_destroyed(const std::string& window_label) override;

private:
    App& app_;
    // Held by reference, so the HostingConfig passed to the constructor must outlive this host.
    const HostingConfig& config_;
};

}  // namespace tesvar::platform
