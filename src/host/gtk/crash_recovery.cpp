#include "host/gtk/crash_recovery.h"

#include <cstdio>
#include <deque>
#include <string>

namespace vantel::gtk {
namespace {

// More crashes than this within the period stop the automatic reloads.
constexpr int kCrashesInARow = 3;
constexpr gint64 kPeriodUs = 60 * G_USEC_PER_SEC;

struct Recovery {
  MainWindow* window;
  std::deque<gint64> crashes;  // monotonic times of recent crashes
  std::string pending;         // notice for the page once it has loaded again
};

std::string js_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The page's bridge shows it as a notice (it may not have loaded its bridge
// at all, which is harmless).
void tell_page(WebKitWebView* view, const std::string& text) {
  std::string js =
      "window.VantelDesktop && window.VantelDesktop.notice && window.VantelDesktop.notice(" + js_string(text) + ");";
  webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool ask_to_reload(GtkWindow* parent) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             "Strona aplikacji przestaje działać raz po raz.");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "Twoje pliki w folderze są bezpieczne. Możesz spróbować wczytać ją "
                                           "jeszcze raz albo zamknąć aplikację.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Zamknij aplikację", GTK_RESPONSE_CLOSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Wczytaj ponownie", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer == GTK_RESPONSE_ACCEPT;
}

gboolean reload_later(gpointer data) {
  auto* r = static_cast<Recovery*>(data);
  const gint64 now = g_get_monotonic_time();
  r->crashes.push_back(now);
  while (!r->crashes.empty() && now - r->crashes.front() > kPeriodUs) r->crashes.pop_front();
  if (static_cast<int>(r->crashes.size()) > kCrashesInARow) {
    r->crashes.clear();
    if (!ask_to_reload(r->window->window)) {
      gtk_widget_destroy(GTK_WIDGET(r->window->window));
      return G_SOURCE_REMOVE;
    }
  }
  webkit_web_view_reload(r->window->view);
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* r = static_cast<Recovery*>(data);
  // Ended on purpose (the window closing): nothing to recover.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  r->pending = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                   ? "Strona zużyła za dużo pamięci i została wczytana ponownie. Twoje pliki są bezpieczne."
                   : "Strona aplikacji nieoczekiwanie przestała działać i została wczytana ponownie. "
                     "Twoje pliki są bezpieczne.";
  std::fprintf(stderr, "vantel: web process ended (%s), reloading the page\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  // Out of the signal handler: a reload from inside it may meet a view
  // still tearing the old process down.
  g_idle_add(reload_later, r);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* r = static_cast<Recovery*>(data);
  if (event != WEBKIT_LOAD_FINISHED || r->pending.empty()) return;
  tell_page(view, r->pending);
  r->pending.clear();
}

}  // namespace

void recover_crashed_pages(MainWindow& w) {
  auto* r = new Recovery{&w, {}, {}};  // lives as long as the window
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_terminated), r);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load), r);
}

}  // namespace vantel::gtk
