/*
 * Builds the record of desktop services for the GTK backend: it opens addresses through GIO,
 * handles shortcuts and screen capture through X11, sends notifications over D-Bus, shows GTK
 * dialogs and captures audio through PulseAudio.
 */
#include "gtk/gtk_desktop.hpp"

#include "gtk/gio_opener.hpp"
#include "gtk/gtk_dialogs.hpp"
#include "gtk/gtk_notifications.hpp"
#include "gtk/pulse_audio.hpp"
#include "gtk/x11_capture.hpp"
#include "gtk/x11_shortcuts.hpp"

namespace tesvar::platform::gtk {

DesktopServices desktop_services(GtkBackend& backend, const DesktopSettings& settings) {
    const AppIdentity& identity = settings.identity;
    DesktopServices services;
    services.opener = std::make_unique<GioOpener>();
    // The shortcut, notification and dialog services keep a reference to the backend, so they must
    // end before it does.
    services.shortcuts = std::make_unique<X11Shortcuts>(backend);
    services.notifications = std::make_unique<DbusNotifications>(backend, identity.product_name);
    services.dialogs = std::make_unique<GtkDialogs>(backend, settings.dialog_parents);
    services.screen = std::make_unique<X11Capture>();
    // The input stream name is the package name with "-audio-in" appended.
    services.audio = std::make_shared<PulseAudioHost>(identity.product_name, identity.package_name + "-audio-in");
    return services;
}

}  // namespace tesvar::platform::gtk
