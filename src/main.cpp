// Picks the desktop backend and hands it to start-up.
#include "lib.hpp"
#include "platform/gtk/gtk_backend.hpp"

int main() {
    tesvar::platform::gtk::GtkBackend backend;
    return tesvar::run(backend, [&](tesvar::platform::App& app) {
        (void)app;  // each desktop service registers here: app.state().manage<Interface>(...)
    });
}
