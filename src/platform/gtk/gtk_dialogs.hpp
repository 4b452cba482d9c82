#pragma once
#include <string>
#include <vector>

#include "desktop/dialog.hpp"
#include "gtk/gtk_backend.hpp"

namespace tesvar::platform::gtk {

// GTK file choosers, shown on the event-loop thread while the calling thread waits.
class GtkDialogs final : public Dialogs {
public:
    // A dialog opens over the first of `parents` (window labels) that exists.
    GtkDialogs(GtkBackend& backend, std::vector<std::string> parents) : backend_(backend), parents_(std::move(parents)) {}
    Result<std::optional<std::filesystem::path>> dialog_save_file(const SaveDialogOptions& options) override;

private:
    GtkBackend& backend_;
    std::vector<std::string> parents_;
};

}  // namespace tesvar::platform::gtk
