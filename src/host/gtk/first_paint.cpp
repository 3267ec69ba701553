#include "host/gtk/first_paint.h"

#include <glob.h>

#include <cstring>

namespace vantel::gtk {
namespace {

// Whether the system has a GPU render node at all; without one WebKit
// composites in software, slower than painting without compositing.
bool has_render_node() {
  glob_t found{};
  bool any = ::glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  ::globfree(&found);
  return any;
}

// The pages follow the desktop's light or dark preference; so does the
// background shown before them.
bool prefers_dark() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme, nullptr);
  bool named_dark = theme && std::strstr(theme, "-dark") != nullptr;
  g_free(theme);
  return dark || named_dark;
}

}  // namespace

void tune_first_paint(WebKitWebView* view, WebKitSettings* settings) {
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The background of site.css (--tlo), light and dark.
  GdkRGBA background;
  gdk_rgba_parse(&background, prefers_dark() ? "#12181b" : "#f6f7f4");
  webkit_web_view_set_background_color(view, &background);
}

}  // namespace vantel::gtk
