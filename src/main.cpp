// Picks the desktop backend and hands it to start-up.
#include <memory>

#include "startup.hpp"
#include "gtk/gio_opener.hpp"
#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_dialogs.hpp"
#include "gtk/gtk_notifications.hpp"
#include "gtk/pulse_audio.hpp"
#include "gtk/x11_capture.hpp"
#include "gtk/x11_shortcuts.hpp"

int main() {
    using namespace tesvar::platform;
    gtk::prepare_x11_threads();  // screen capture uses Xlib from task threads
    gtk::GtkBackend backend;
    return tesvar::run(backend, [&](App& app) {
        app.state().manage<Opener>(std::make_shared<gtk::GioOpener>());
        app.state().manage<GlobalShortcuts>(std::make_shared<gtk::X11Shortcuts>(backend));
        app.state().manage<Notifications>(std::make_shared<gtk::DbusNotifications>(backend));
        app.state().manage<AudioHost>(std::make_shared<gtk::PulseAudioHost>());
        app.state().manage<Dialogs>(std::make_shared<gtk::GtkDialogs>(backend));
        app.state().manage<ScreenCapture>(std::make_shared<gtk::X11Capture>());
    });
}
