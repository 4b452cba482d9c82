// Picks the desktop backend and hands it to start-up.
#include "lib.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_notifications.hpp"
#include "platform/gtk/x11_shortcuts.hpp"

int main() {
    tesvar::platform::gtk::GtkBackend backend;
    return tesvar::run(backend, [&](tesvar::platform::App& app) {
        // each desktop service registers here: app.state().manage<Interface>(...)
        using namespace tesvar::platform;
        app.state().manage<GlobalShortcuts>(std::make_shared<gtk::X11Shortcuts>(backend));
        app.state().manage<Notifications>(std::make_shared<gtk::DbusNotifications>(backend));
    });
}
