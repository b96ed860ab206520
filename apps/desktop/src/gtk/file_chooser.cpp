/*
 * Shows the native GTK chooser for a dialog description and hands the chosen paths to a callback.
 * Showing does not wait: the function returns while the dialog is open, and the response handler
 * finishes the work later. Until then the callback lives in a heap object passed as the signal's
 * data, which the handler frees together with the dialog.
 */
#include "gtk/file_chooser.hpp"

#include <gtk/gtk.h>

#include "localization.hpp"
#include "texts.hpp"

namespace quillpost::desktop {

namespace {

// Carries the callback through the signal's single data pointer. Created when the handler is
// connected and deleted by on_response(), which therefore must run only once for a dialog.
struct Pending {
    std::function<void(std::vector<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    std::vector<std::string> paths;
    // Any other response, such as cancelling, leaves the list empty, and `done` is still called so
    // that the request gets its answer.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item != nullptr; item = item->next) {
            auto* file = static_cast<GFile*>(item->data);
            // A file without a local path gives null and is left out. The returned string belongs
            // to the caller, so it is copied and freed.
            if (gchar* path = g_file_get_path(file); path != nullptr) {
                paths.emplace_back(path);
                g_free(path);
            }
        }
        g_slist_free_full(files, g_object_unref);
    }
    // Moved out first, because deleting `pending` would destroy the callback. It runs last, when
    // the dialog's reference is already released and nothing here is needed any more.
    auto done = std::move(pending->done);
    delete pending;
    g_object_unref(dialog);
    done(std::move(paths));
}

}  // namespace

void show_file_chooser(GtkWindow* parent, const FileDialogSpec& spec,
                       std::function<void(std::vector<std::string>)> done) {
    const std::string title = translate_ui_text(spec.title);
    const std::string accept = translate_ui_text(spec.accept);
    const std::string cancel = translate_ui_text(texts::kCancel);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, spec.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        accept.c_str(), cancel.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), spec.multiple ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    // Without a starting folder the chooser opens in "Recent", where a typed path does nothing: a folder to save
    // into starts at Downloads, files to open at home.
    const char* start = spec.folder ? g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD) : nullptr;
    // The Downloads folder may be unset or no longer exist, and home then takes its place. GLib
    // owns both strings, so neither is freed.
    if (start == nullptr || !g_file_test(start, G_FILE_TEST_IS_DIR)) start = g_get_home_dir();
    if (start != nullptr) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start);
    for (const auto& filter : spec.filters) {
        GtkFileFilter* made = gtk_file_filter_new();
        gtk_file_filter_set_name(made, translate_ui_text(filter.name).c_str());
        for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(made, pattern.c_str());
        // The chooser takes over the new filter's floating reference, so there is no unref here.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), made);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quillpost::desktop
