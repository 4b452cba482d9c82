/*
 * Opens an address by its scheme through GIO: it finds the default application for that scheme and
 * launches it with the one address, turning each failing step into a text.
 */
#include "gtk/gio_opener.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

namespace tesvar::platform::gtk {

Status GioOpener::open_url(const std::string& url) {
    // Text without a valid scheme, such as "example.org", yields null here and is refused.
    char* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) return fail(fmt::format("cannot open {}: not an address", url));
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    // Copied before g_free so the message below can still name it.
    const std::string scheme_text = scheme;
    g_free(scheme);
    if (!handler) return fail(fmt::format("no application is registered to open {}: addresses", scheme_text));
    // A one-node list built on the stack, holding only this address.
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_uris(handler, &uris, nullptr, &error);
    g_object_unref(handler);
    if (!launched) {
        const std::string text = error ? error->message : "the handler could not be started";
        if (error) g_error_free(error);
        return fail(fmt::format("cannot open {}: {}", url, text));
    }
    return {};
}

}  // namespace tesvar::platform::gtk
