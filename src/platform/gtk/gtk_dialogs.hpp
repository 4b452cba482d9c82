#pragma once
#include "desktop/dialog.hpp"
#include "gtk/gtk_backend.hpp"

namespace tesvar::platform::gtk {

// GTK file choosers, shown on the event-loop thread while the calling thread waits.
class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(GtkBackend& backend) : backend_(backend) {}
    Result<std::optional<std::filesystem::path>> dialog_save_file(const SaveDialogOptions& options) override;

private:
    GtkBackend& backend_;
};

}  // namespace tesvar::platform::gtk
