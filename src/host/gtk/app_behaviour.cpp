/*
 * Keeps the zoom level and the last bundle page in two small files under the data directory, and
 * handles the window's zoom and reload keys. behave_as_application restores the zoom and connects
 * the signal handlers, which share one Behaviour. The zoom keys only set the view's level; the
 * change signal that follows does the clamping and saving. A committed page is saved by path, and
 * start_page puts the stored path through the same is_bundle_page test before using it.
 */
#include "host/gtk/app_behaviour.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/gtk/context_menu.h"
#include "host/gtk/schemes.h"

namespace vantel::gtk {
namespace {

// Must stay in ascending order: the first and last entries are the allowed limits, and
// next_zoom_level takes the first match from either end.
constexpr std::array<double, 13> kZoomSteps = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr const char* kZoomFile = "zoom-level";
constexpr const char* kPageFile = "last-page";

// The view and bundle are borrowed, so the bundle must outlive the signal handlers.
struct Behaviour {
  WebKitWebView* view = nullptr;
  std::filesystem::path data_dir;
  const assets::Bundle* bundle = nullptr;
};

// Returns at most 256 bytes, and an empty string when the file cannot be opened; the callers turn
// that into zoom 1 or the fallback page.
std::string read_small(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Written beside and renamed over the old one, so a kill mid-write leaves
// the previous value, never half of one.
void write_small(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::path tmp = file;
  tmp += ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    // A failed write returns before the rename, so the old value stays. Leaving this block closes
    // the stream before the file is moved.
    if (!out.flush()) return;
  }
  std::error_code ec;
  // The error_code overload keeps a failed rename from throwing inside a signal handler; the value
  // is then simply not remembered.
  std::filesystem::rename(tmp, file, ec);
}

void set_zoom(Behaviour* b, double level) { webkit_web_view_set_zoom_level(b->view, level); }

// Whatever changed the level (keys, Ctrl+wheel), it is kept within the
// steps and remembered for the next start.
void zoom_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* b = static_cast<Behaviour*>(data);
  double level = webkit_web_view_get_zoom_level(view);
  double clamped = std::clamp(level, kZoomSteps.front(), kZoomSteps.back());
  // Setting the clamped level raises the signal again, and that second call does the saving. A
  // level of 3.2 becomes 3.0 here and is written on the next pass.
  if (clamped != level) {
    webkit_web_view_set_zoom_level(view, clamped);
    return;
  }
  std::ostringstream text;
  text << level;
  write_small(b->data_dir / kZoomFile, text.str());
}

gboolean key_pressed(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* b = static_cast<Behaviour*>(data);
  // The mask drops lock keys such as Caps Lock, which would otherwise defeat the exact comparisons
  // below. Shift is allowed with Ctrl because many layouts need it to type a plus.
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const bool ctrl = mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const guint key = event->keyval;
  if (mods == 0 && key == GDK_KEY_F5) {
    webkit_web_view_reload(b->view);
    return TRUE;
  }
  if (!ctrl) return FALSE;
  double level = webkit_web_view_get_zoom_level(b->view);
  switch (key) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add: set_zoom(b, next_zoom_level(level, +1)); return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract: set_zoom(b, next_zoom_level(level, -1)); return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    // The keypad's 0 key reports Insert while Num Lock is off.
    case GDK_KEY_KP_Insert: set_zoom(b, 1.0); return TRUE;
    case GDK_KEY_r:
    case GDK_KEY_R:
      if (mods == GDK_CONTROL_MASK) {
        webkit_web_view_reload(b->view);
        return TRUE;
      }
      // Ctrl+Shift+R is not handled here, so the event travels on to the view.
      return FALSE;
    default: return FALSE;
  }
}

// The page the user is on is where the next start opens.
void page_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* b = static_cast<Behaviour*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return;
  std::string_view u(uri);
  std::string origin = std::string(kAppOrigin);
  if (u.substr(0, origin.size()) != origin) return;
  std::string_view path = u.substr(origin.size());
  // Only the path is kept: /a.html?x=1#top is stored as /a.html. Without either mark, the whole
  // path remains.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || !is_bundle_page(*b->bundle, path)) return;
  write_small(b->data_dir / kPageFile, std::string(path));
}

}  // namespace

// Also works from a level between steps, as Ctrl+wheel may leave: 0.95 goes up to 1.0 or down to
// 0.9. The small tolerance stops a level that differs from its step by rounding from matching that
// same step again. At either end the limit is returned.
double next_zoom_level(double current, int direction) {
  if (direction > 0) {
    for (double s : kZoomSteps)
      if (s > current + 1e-6) return s;
    return kZoomSteps.back();
  }
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it)
    if (*it < current - 1e-6) return *it;
  return kZoomSteps.front();
}

double parse_zoom_level(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  double level = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
  // The whole text must be a number, so 1.5x gives 1. The finite check is needed because
  // from_chars accepts nan, which would pass both range comparisons below.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(level)) return 1.0;
  if (level < kZoomSteps.front() || level > kZoomSteps.back()) return 1.0;
  return level;
}

bool is_bundle_page(const assets::Bundle& bundle, std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos ||
      path.find("//") != std::string_view::npos || path.find('%') != std::string_view::npos)
    return false;
  // The error page and test pages are never a place to come back to.
  if (path == "/404.html" || path.substr(0, 3) == "/__") return false;
  std::string page(path);
  // A folder path stands for its index page, so /docs/ is looked up as /docs/index.html.
  if (page.back() == '/') page += "index.html";
  if (page.size() < 5 || page.substr(page.size() - 5) != ".html") return false;
  return bundle.files.find(page) != bundle.files.end();
}

std::string start_page(const std::filesystem::path& data_dir, const assets::Bundle& bundle,
                       const std::string& fallback) {
  std::string text = read_small(data_dir / kPageFile);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Checked again because the file may be damaged or name a page the current bundle lacks.
  return is_bundle_page(bundle, text) ? text : fallback;
}

void behave_as_application(MainWindow& w, const std::filesystem::path& data_dir, const assets::Bundle& bundle) {
  auto* b = new Behaviour{w.view, data_dir, &bundle};  // lives as long as the process
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  // Set before the change signal is connected, so restoring the level does not write it back.
  webkit_web_view_set_zoom_level(w.view, parse_zoom_level(read_small(data_dir / kZoomFile)));
  g_signal_connect(w.view, "notify::zoom-level", G_CALLBACK(zoom_changed), b);
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(key_pressed), b);
  use_own_context_menu(w.view);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(page_committed), b);
}

}  // namespace vantel::gtk
