// The main window: a GTK window holding the web view, configured once at
// start, on the start page of the application origin.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

#include "assets/bundle.h"
#include "host/gtk/schemes.h"

namespace vantel::gtk {

struct WindowConfig {
  std::string label = "main";
  std::string title = "vantel";
  int width = 1280, height = 860;         // inner size at start
  int min_width = 900, min_height = 600;  // minimum inner size
  std::string start_path = "/konto/index.html";
  std::filesystem::path data_dir;  // web view profile (local storage, IndexedDB, cookies, cache)
  std::string page_script;         // the host object, run before any page script
  bool console_to_stdout = false;  // test builds: page console lines on stdout
  // Test builds: the context allows automation and the view is created as
  // controlled by it (WebDriver).
  bool automation = false;
  // The first-page tuning (first_paint.h); test builds leave it out to
  // measure what it brings.
  bool tuned = true;
  // Test builds: schemes of their own on the same web context.
  std::function<void(WebKitWebContext*)> register_extra_schemes;
};

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
};

// Creates the web context (profile, schemes), the window and its web view,
// and starts loading the start page. `scheme` must outlive the window.
MainWindow create_main_window(const WindowConfig& config, SchemeContext* scheme, const assets::Bundle& bundle);

// The window icon from the bundle's PNG, if it has one.
GdkPixbuf* bundle_icon(const assets::Bundle& bundle);

}  // namespace vantel::gtk
