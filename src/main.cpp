// Picks the desktop backend and hands it to start-up.
#include <memory>

#include "lib.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/gtk_dialogs.hpp"
#include "platform/gtk/gtk_opener.hpp"

int main() {
    using namespace tesvar::platform;
    gtk::GtkBackend backend;
    return tesvar::run(backend, [&](App& app) {
        // Each desktop service registers here: app.state().manage<Interface>(...)
        app.state().manage<Opener>(std::make_shared<gtk::GtkOpener>(backend));
        app.state().manage<Dialogs>(std::make_shared<gtk::GtkDialogs>(backend));
    });
}
