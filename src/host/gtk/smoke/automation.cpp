#include "host/gtk/smoke/automation.h"

#include <cstdlib>
#include <string_view>

namespace vantel::gtk::smoke {
namespace {

struct Served {
  WebKitWebView* view;
  std::string name;
  std::string version;
};

// "0.2.1" → 0, 2, 1; what is missing counts as 0.
void version_parts(const std::string& text, guint64 out[3]) {
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    out[i] = std::strtoull(p, &end, 10);
    p = end && *end == '.' ? end + 1 : end ? end : p;
  }
}

// The session asks for a top-level browsing context: it gets the window's
// own view, the one the user sees. There is one session at a time (the
// context allows no second), so the view is never handed out twice at once.
WebKitWebView* give_view(WebKitAutomationSession*, gpointer data) { return static_cast<Served*>(data)->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* s = static_cast<Served*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s->name.c_str());
  guint64 v[3];
  version_parts(s->version, v);
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(give_view), s);
}

}  // namespace

bool automation_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
  return false;
}

void serve_automation(const MainWindow& w, const AppSettings& settings) {
  auto* s = new Served{w.view, settings.product, settings.version};  // lives as long as the process
  g_signal_connect(w.context, "automation-started", G_CALLBACK(on_automation_started), s);
}

}  // namespace vantel::gtk::smoke
