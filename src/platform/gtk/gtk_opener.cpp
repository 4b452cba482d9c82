#include "platform/gtk/gtk_opener.hpp"

#include <gio/gio.h>

namespace tesvar::platform::gtk {

Status GtkOpener::open_url(const std::string& url) {
    return backend_.call([&]() -> Status {
        GError* error = nullptr;
        // The launcher receives the address as one argument; nothing is parsed by a shell.
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "the address could not be opened";
            g_clear_error(&error);
            return fail(std::move(text));
        }
        return {};
    });
}

}  // namespace tesvar::platform::gtk
