// What WebKitGTK alone costs for the page's side of listening: a bare window whose page sends one
// audio message every 20 ms over a WebSocket to a sink on loopback, each after a read through a
// script message with reply (answered at once with an empty list) or with no read at all. No
// capture, no mixing, no React: the cost of the reads and sends through WebKit's processes.
// Usage: webkit_pump <page-uri>
#include "bare_window.hpp"

namespace {

gboolean on_read(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "[true,[]]");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    const char* page_uri = bare_window_page(argc, argv, "webkit_pump");
    if (!page_uri) return 2;
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::tesvar", G_CALLBACK(on_read), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tesvar", nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    g_object_unref(content);
    return run_bare_window(view, page_uri);
}
