#pragma once
// The window the bare baselines share: the overlay's size, no decoration, one web view loading
// the page given on the command line, run until it is closed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

// The page's address from the command line, or null after printing the usage line.
inline const char* bare_window_page(int argc, char** argv, const char* name) {
    if (argc == 2) return argv[1];
    std::fprintf(stderr, "usage: %s <page-uri>\n", name);
    return nullptr;
}

inline int run_bare_window(GtkWidget* view, const char* page_uri) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tesvar");
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 600);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_uri);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
