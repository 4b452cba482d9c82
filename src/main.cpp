// Picks the desktop backend and hands it to start-up.
#include "lib.hpp"
#include "platform/gtk/gio_opener.hpp"
#include "platform/gtk/gtk_backend.hpp"

int main() {
    using namespace tesvar::platform;
    gtk::GtkBackend backend;
    return tesvar::run(backend, [&](App& app) {
        app.state().manage<Opener>(std::make_shared<gtk::GioOpener>());
    });
}
