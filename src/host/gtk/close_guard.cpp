#include "host/gtk/close_guard.h"

namespace vantel::gtk {
namespace {

constexpr guint kAnswerMs = 5000;

struct CloseGuard {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool asking = false;  // the leave-page question is on screen
  guint timer = 0;
};

void destroy_window(CloseGuard* g) {
  if (g->timer) g_source_remove(g->timer);
  g->timer = 0;
  if (g->window) gtk_widget_destroy(GTK_WIDGET(g->window));
  g->window = nullptr;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* g = static_cast<CloseGuard*>(data);
  webkit_web_view_try_close(g->view);
  if (!g->timer && !g->asking) {
    g->timer = g_timeout_add(
        kAnswerMs,
        +[](gpointer p) -> gboolean {
          auto* guard = static_cast<CloseGuard*>(p);
          guard->timer = 0;
          if (!guard->asking) destroy_window(guard);
          return G_SOURCE_REMOVE;
        },
        g);
  }
  return TRUE;  // the view's "close" signal destroys the window
}

// The leave-page question, in the application's language, asked here
// rather than by the engine's own English dialog. It is modal: the page
// waits for the answer, and so does a close request.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* g = static_cast<CloseGuard*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  g->asking = true;
  if (g->timer) g_source_remove(g->timer);
  g->timer = 0;
  GtkWidget* ask = gtk_message_dialog_new(g->window, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "Na tej stronie są niezapisane zmiany.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(ask), "Opuścić ją mimo to? Zmiany zostaną utracone.");
  gtk_dialog_add_buttons(GTK_DIALOG(ask), "Zostań na stronie", GTK_RESPONSE_CANCEL, "Opuść stronę", GTK_RESPONSE_ACCEPT,
                         nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(ask), "vantel");
  const bool leave = gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT;
  gtk_widget_destroy(ask);
  webkit_script_dialog_confirm_set_confirmed(dialog, leave);
  g->asking = false;
  return TRUE;
}

}  // namespace

void guard_close(MainWindow& w) {
  auto* g = new CloseGuard{w.window, w.view};  // lives as long as the process
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), g);
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), g);
  g_signal_connect(w.view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer p) { destroy_window(static_cast<CloseGuard*>(p)); }), g);
}

}  // namespace vantel::gtk
