// Picks the desktop backend and hands it to start-up.
#include "lib.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/pulse_audio.hpp"

int main() {
    tesvar::platform::gtk::GtkBackend backend;
    return tesvar::run(backend, [&](tesvar::platform::App& app) {
        // each desktop service registers here: app.state().manage<Interface>(...)
        app.state().manage<tesvar::platform::AudioHost>(std::make_shared<tesvar::platform::gtk::PulseAudioHost>());
    });
}
