#pragma once
#include "platform/gtk/gtk_backend.hpp"
#include "platform/opener.hpp"

namespace tesvar::platform::gtk {

// Opens addresses with the handler the desktop registered for their scheme (GIO's default
// application lookup, the same one xdg-open consults). Any thread.
class GtkOpener final : public Opener {
public:
    explicit GtkOpener(GtkBackend& backend) : backend_(backend) {}
    Status open_url(const std::string& url) override;

private:
    GtkBackend& backend_;
};

}  // namespace tesvar::platform::gtk
