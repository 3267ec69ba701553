/*
 * Builds a modal error box with one button, blocks in a nested main loop until it is answered,
 * then destroys it.
 */
#include "host/gtk/start_failure.h"

namespace vantel::gtk {

void show_start_failure(GtkWindow* parent, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             "Nie można uruchomić aplikacji vantel");
  gtk_window_set_title(GTK_WINDOW(dialog), "vantel");
  // Passed through "%s" so that a percent sign in the text is not read as a format.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Zamknij", GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace vantel::gtk
