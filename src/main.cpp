// Picks the desktop backend and hands it to start-up.
#include <memory>

#include "lib.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/x11_capture.hpp"
#include "platform/screen.hpp"

int main() {
    tesvar::platform::gtk::prepare_x11_threads();  // screen capture uses Xlib from task threads
    tesvar::platform::gtk::GtkBackend backend;
    return tesvar::run(backend, [&](tesvar::platform::App& app) {
        // each desktop service registers here: app.state().manage<Interface>(...)
        app.state().manage<tesvar::platform::ScreenCapture>(std::make_shared<tesvar::platform::gtk::X11Capture>());
    });
}
