/*
 * Asks for a folder from whichever thread calls. The owner of the default main context runs the
 * dialog in a nested loop; another thread posts it to that context and waits on a future. Both
 * ways turn the response into an answer through the same function, so a cancel is an empty
 * optional and not an error.
 */
#include "host/gtk/dialogs.h"

#include <future>

namespace vantel::gtk {
namespace {

using Answer = Result<std::optional<std::filesystem::path>>;

// Created by the waiting thread and deleted by the response handler once the promise is set. The
// waiter keeps only the future, whose shared state outlives this struct.
struct Pick {
  GtkWindow* parent;
  std::promise<Answer> answer;
};

Answer chosen(GtkNativeDialog* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::filesystem::path>{};
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!name) return std::optional<std::filesystem::path>{};  // a non-local choice
  std::filesystem::path path(name);
  g_free(name);
  return std::optional<std::filesystem::path>{std::move(path)};
}

GtkFileChooserNative* new_dialog(GtkWindow* parent) {
  return gtk_file_chooser_native_new(kPickFolderTitle, parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
}

gboolean show_on_main(gpointer data) {
  auto* pick = static_cast<Pick*>(data);
  GtkFileChooserNative* dialog = new_dialog(pick->parent);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     auto* pick = static_cast<Pick*>(p);
                     pick->answer.set_value(chosen(d, response));
                     delete pick;
                     g_object_unref(d);
                   }),
                   pick);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

Answer pick_folder(GtkWindow* parent) {
  // Waiting on the future here would block the very loop that has to deliver the response.
  if (g_main_context_is_owner(g_main_context_default())) {
    GtkFileChooserNative* dialog = new_dialog(parent);
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    Answer a = chosen(GTK_NATIVE_DIALOG(dialog), response);
    g_object_unref(dialog);
    return a;
  }
  auto* pick = new Pick{parent, {}};
  auto answer = pick->answer.get_future();
  g_main_context_invoke(nullptr, show_on_main, pick);
  return answer.get();
}

}  // namespace vantel::gtk
