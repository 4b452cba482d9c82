#pragma once
// The Linux desktop's factory: every desktop service of the GTK backend, in one record.
#include "desktop/identity.hpp"
#include "desktop/services.hpp"
#include "gtk/gtk_backend.hpp"

namespace tesvar::platform::gtk {

// Services that post to `backend` must end before it does.
DesktopServices desktop_services(GtkBackend& backend, const DesktopSettings& settings);

}  // namespace tesvar::platform::gtk
