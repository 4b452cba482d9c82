/*
 * Shows a native save dialog on the event-loop thread while the calling thread waits for the
 * chosen path. The caller posts a job that builds the dialog. It then blocks on a promise held by
 * a heap PendingDialog that both signal handlers share. The response handler sets the answer and
 * destroys the dialog. The destroy handler sets a cancellation if nothing was set yet, and it is
 * the only place the PendingDialog is freed.
 */
#include "gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "gtk/gtk_window.hpp"

namespace tesvar::platform::gtk {
namespace {

using Answer = std::optional<std::filesystem::path>;

// The answered flag guards against a second set_value, which std::promise would reject: a response
// is always followed by a destroy, and both call give.
struct PendingDialog {
    std::promise<Answer> answer;
    bool answered = false;

    void give(Answer value) {
        if (answered) return;
        answered = true;
        answer.set_value(std::move(value));
    }
};

// Only an accept that has a filename yields a path; every other response gives no path. Destroying
// the dialog then fires on_destroy.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    Answer chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    pending->give(std::move(chosen));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A dialog destroyed without an answer (the program is closing) counts as cancelled.
void on_destroy(GtkWidget*, gpointer data) {
    // After a response this give is ignored, so deleting here ends the shared state only once both
    // handlers are done.
    auto* pending = static_cast<PendingDialog*>(data);
    pending->give(std::nullopt);
    delete pending;
}

// The first label whose window still has a widget becomes the parent; with none, the dialog opens
// without a parent.
GtkWindow* parent_window(GtkBackend& backend, const std::vector<std::string>& parents) {
    for (const auto& label : parents)
        if (auto window = backend.window_impl(label); window && window->widget()) return GTK_WINDOW(window->widget());
    return nullptr;
}

}  // namespace

Result<std::optional<std::filesystem::path>> GtkDialogs::dialog_save_file(const SaveDialogOptions& options) {
    // Waiting on the event-loop thread would block the loop that has to run the dialog, so the
    // answer could never arrive.
    if (backend_.on_event_thread()) return fail("the save dialog cannot wait on the event-loop thread");
    auto* pending = new PendingDialog;
    auto answer = pending->answer.get_future();
    backend_.post([this, options, pending] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new("Save File", parent_window(backend_, parents_), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                        "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
        for (const auto& wanted : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, wanted.name.c_str());
            for (const auto& extension : wanted.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        // The overlay stays above other windows; the dialog must not open behind it.
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
        g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), pending);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    });
    // Blocks until the response or destroy handler sets the answer; a cancelled dialog yields an
    // empty optional.
    return answer.get();
}

}  // namespace tesvar::platform::gtk
