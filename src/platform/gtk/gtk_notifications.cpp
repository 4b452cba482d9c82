/*
 * Shows a desktop notification by calling Notify on the freedesktop notification service over the
 * session bus. notification_show posts the work to the backend's loop. There, a heap-allocated
 * PendingNotification carries the caller's callback until finish runs it with the outcome and
 * deletes it, on an early failure or in on_notified when the asynchronous reply arrives. No bus
 * connection is made unless a session bus is known to exist.
 */
#include "gtk/gtk_notifications.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

namespace tesvar::platform::gtk {
namespace {

struct PendingNotification {
    std::function<void(Status)> done;
};

// Every path of a notification ends here exactly once: the callback, if set, gets the outcome,
// then the holder is freed.
void finish(PendingNotification* pending, Status outcome) {
    if (pending->done) pending->done(std::move(outcome));
    delete pending;
}

// Frees the error it is given; a null error or message yields "unknown error".
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Without an address GLib would launch a bus of its own for the X display; a program that
// only wants to show a notification must not leave a daemon behind.
bool session_bus_known() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    // Failing a non-empty address, the socket "bus" under the runtime directory must exist; a
    // filesystem error counts as absent.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) return finish(static_cast<PendingNotification*>(data), fail(take_error(error)));
    g_variant_unref(reply);
    finish(static_cast<PendingNotification*>(data), {});
}

}  // namespace

void DbusNotifications::notification_show(const std::string& title, const std::string& body,
                                          std::function<void(Status)> done) {
    // Copies of the name, title and body are captured because the job runs later, after the
    // caller's references may be gone.
    backend_.post([sender = application_name_, title, body, done = std::move(done)]() mutable {
        auto* pending = new PendingNotification{std::move(done)};
        if (!session_bus_known()) return finish(pending, fail("no desktop session bus to show notifications on"));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) return finish(pending, fail(take_error(error)));
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // Replaces-id 0 asks for a new notification; the icon is empty, actions and hints are
        // empty, expiry -1 leaves it to the server, and the reply waits at most 5000 ms.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify",
                               g_variant_new("(susssasa{sv}i)", sender.c_str(), 0u, "", title.c_str(), body.c_str(), &actions,
                                             &hints, -1),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified, pending);
        g_object_unref(bus);
    });
}

}  // namespace tesvar::platform::gtk
