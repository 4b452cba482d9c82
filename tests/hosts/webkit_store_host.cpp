// A bare web view of the WebKitGTK the program runs on, with a small storage quota for its origin,
// for the page's record store checks (web/e2e/records-quota.test.mjs): WebKit fails a write
// beyond the quota on the request itself, where Chromium fails the commit.
//
//   tesvar_webkit_store_host URL QUOTA_BYTES DATA_DIR
//
// Loads URL with its website data in DATA_DIR, prints the page's report (its title once that
// begins with "done:", without the prefix) and exits 0; exits 1 on bad arguments or when no
// report came within 90 seconds.
#include <sys/statvfs.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kReportPrefix = "done:";
constexpr guint kReportTimeoutSeconds = 90;

struct Run {
    GMainLoop* loop = nullptr;
    int status = 1;
};

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* run = static_cast<Run*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (!title || !std::string_view(title).starts_with(kReportPrefix)) return;
    std::printf("%s\n", title + kReportPrefix.size());
    std::fflush(stdout);
    run->status = 0;
    g_main_loop_quit(run->loop);
}

gboolean on_timeout(gpointer data) {
    auto* run = static_cast<Run*>(data);
    std::fprintf(stderr, "no report from the page within %u s\n", kReportTimeoutSeconds);
    g_main_loop_quit(run->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL QUOTA_BYTES DATA_DIR\n", argv[0]);
        return 1;
    }
    const double quota = std::strtod(argv[2], nullptr);
    struct statvfs volume {};
    if (!(quota > 0) || statvfs(argv[3], &volume) != 0 || volume.f_blocks == 0) {
        std::fprintf(stderr, "QUOTA_BYTES must be positive and DATA_DIR an existing folder\n");
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    // WebKit takes the quota as a share of the data folder's volume.
    const double share = quota / (static_cast<double>(volume.f_blocks) * static_cast<double>(volume.f_frsize));
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", argv[3], "base-cache-directory", argv[3], "origin-storage-ratio",
                                        share, "total-storage-ratio", 2 * share, nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* view = webkit_web_view_new_with_context(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    Run run{.loop = g_main_loop_new(nullptr, FALSE)};
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &run);
    g_timeout_add_seconds(kReportTimeoutSeconds, on_timeout, &run);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    g_main_loop_run(run.loop);

    gtk_widget_destroy(window);
    g_object_unref(context);
    g_main_loop_unref(run.loop);
    return run.status;
}
