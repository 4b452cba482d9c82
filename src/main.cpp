// Picks the desktop backend and hands it, with its factory of services, to start-up.
#include "startup.hpp"
#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_desktop.hpp"
#include "gtk/x11_capture.hpp"

int main() {
    using namespace tesvar::platform;
    gtk::prepare_x11_threads();  // screen capture uses Xlib from task threads
    gtk::GtkBackend backend;
    return tesvar::run(backend, [&backend](const DesktopSettings& settings) { return gtk::desktop_services(backend, settings); });
}
