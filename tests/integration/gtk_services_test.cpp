// The GTK backend's desktop services under X11: the opener hands addresses to the handler the
// desktop registered for their scheme, and the save dialog is the real GTK file chooser.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "program_identity.hpp"
#include "gtk/gtk_backend.hpp"
#include "gtk/gtk_dialogs.hpp"
#include "gtk/gio_opener.hpp"
#include "fakes/test_support.hpp"
#include "gtk_loop.hpp"

namespace tesvar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX in the buffer itself and creates the folder, readable only by its
// owner.
fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "tesvar-gtk-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

// One GTK event loop for the whole suite, on a thread of its own.
class GtkServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        // The handler and desktop files live under this folder, which TearDownTestSuite removes.
        home = make_temp_dir();
        // A desktop whose https handler is a script that records the address it was given.
        const auto data = home / "data", config = home / "config";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        const auto handler = home / "record-url";
        // The handler writes to a .tmp file and then renames it, so the test, which waits only for
        // the file to exist, never reads a half-written address.
        std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (home / "opened").string() << ".tmp\"\nmv \""
                               << (home / "opened").string() << ".tmp\" \"" << (home / "opened").string() << "\"\n";
        // owner_all makes the script executable so the desktop entry can run it.
        fs::permissions(handler, fs::perms::owner_all);
        std::ofstream(data / "applications" / "record-url.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << handler.string()
            << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
        // This list in the config home makes record-url the default for https, ahead of any system
        // handler.
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=record-url.desktop\n";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser remembers its settings
        ::setenv("XDG_DATA_DIRS", (data.string() + ":/usr/local/share:/usr/share").c_str(), 1);

        // Heap-allocated so TearDownTestSuite can delete it after the loop has stopped; with no
        // display it stays null and teardown does nothing.
        backend = new platform::gtk::GtkBackend;
        start_error = loop.start(*backend, desktop_settings());
    }

    static void TearDownTestSuite() {
        if (!backend) return;
        loop.stop();
        delete backend;
        backend = nullptr;
        fs::remove_all(home);
    }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        ASSERT_TRUE(start_error) << start_error.error();
    }

    // The open file chooser, looked for on the event loop for a few seconds.
    static GtkFileChooser* wait_for_chooser() {
        GtkFileChooser* found = nullptr;
        testing::wait_until([&] {
            found = backend->call([]() -> GtkFileChooser* {
                // Toplevel windows are read on the loop thread; g_list_free frees the list only,
                // not the windows in it.
                GList* toplevels = gtk_window_list_toplevels();
                GtkFileChooser* chooser = nullptr;
                for (GList* item = toplevels; item; item = item->next)
                    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                        chooser = GTK_FILE_CHOOSER(item->data);
                g_list_free(toplevels);
                return chooser;
            });
            // Polled until a chooser shows or wait_until's default limit runs out, which leaves
            // found null.
            return found != nullptr;
        });
        return found;
    }

    static inline platform::gtk::GtkBackend* backend = nullptr;
    static inline testing::GtkLoop loop;
    static inline Status start_error;
    static inline fs::path home;
};

TEST_F(GtkServicesTest, TheOpenerPassesTheAddressWholeToTheRegisteredHandler) {
    platform::gtk::GioOpener opener;
    // Shell syntax in the address stays text: nothing interprets it.
    const std::string url = "https://example.test/o/oauth2/v2/auth?a=1&b=$(touch " + (home / "pwned").string() + ")`id`;x";
    ASSERT_TRUE(opener.open_url(url));
    const auto recorded = home / "opened";
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(recorded); })) << "the handler never ran";
    std::ifstream in(recorded);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), url);
    EXPECT_FALSE(fs::exists(home / "pwned"));

    // No handler is registered for this made-up scheme, so opening it reports failure.
    EXPECT_FALSE(opener.open_url("tesvar-no-such-scheme:anything"));
}

TEST_F(GtkServicesTest, TheSaveDialogSuggestsTheNameFiltersMarkdownAndConfirmsOverwriting) {
    platform::gtk::GtkDialogs dialogs(*backend, desktop_settings().dialog_parents);
    platform::SaveDialogOptions options{"Meeting-notes.md", {{"Markdown", {"md"}}}};
    // The same dialog runs twice: accepted, then cancelled.
    for (const bool accept : {true, false}) {
        // dialog_save_file waits for the user's answer, so it runs on another thread while the
        // test drives the chooser on the loop.
        auto answer = std::async(std::launch::async, [&] { return dialogs.dialog_save_file(options); });
        GtkFileChooser* chooser = wait_for_chooser();
        ASSERT_NE(chooser, nullptr);
        backend->call([&]() -> int {
            EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
            EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
            gchar* name = gtk_file_chooser_get_current_name(chooser);
            EXPECT_STREQ(name, "Meeting-notes.md");
            g_free(name);
            GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
            EXPECT_STREQ(filter ? gtk_file_filter_get_name(filter) : nullptr, "Markdown");
            // Folder and name are set before the response, so accepting yields home/chosen.md.
            gtk_file_chooser_set_current_folder(chooser, home.c_str());
            gtk_file_chooser_set_current_name(chooser, "chosen.md");
            gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            return 0;
        });
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        auto chosen = answer.get();
        ASSERT_TRUE(chosen) << chosen.error();
        // Cancelling is a success holding no path, not an error.
        if (accept) EXPECT_EQ(*chosen, std::optional(home / "chosen.md"));
        else EXPECT_EQ(*chosen, std::nullopt);
    }
}

}  // namespace
}  // namespace tesvar
