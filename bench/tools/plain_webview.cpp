// A minimal WebKitGTK window loading one page: the baseline the program's start-up and idle
// memory are compared with.
#include "bare_window.hpp"

int main(int argc, char** argv) {
    const char* page_uri = bare_window_page(argc, argv, "plain_webview");
    if (!page_uri) return 2;
    gtk_init(&argc, &argv);
    return run_bare_window(webkit_web_view_new(), page_uri);
}
