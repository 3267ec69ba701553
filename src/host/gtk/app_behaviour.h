// What makes the window behave like an application rather than a browser
// tab: zoom keys whose level is remembered, F5 that reloads (the page's
// leave-page question still applies), a short context menu in Polish with
// no navigation entries, and the start on the page the user left.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "assets/bundle.h"
#include "host/gtk/window.h"

namespace vantel::gtk {

// The zoom steps of Ctrl+plus and Ctrl+minus; Ctrl+0 goes back to 1.
double next_zoom_level(double current, int direction);

// A remembered zoom level as written by this program, or 1 for anything
// else (missing, unreadable, out of range).
double parse_zoom_level(std::string_view text);

// The page to start on: the remembered one when it is a page of the bundle,
// else `fallback`.
std::string start_page(const std::filesystem::path& data_dir, const assets::Bundle& bundle,
                       const std::string& fallback);

// True when `path` (no query, no fragment) names a page of the bundle.
bool is_bundle_page(const assets::Bundle& bundle, std::string_view path);

// Wires the keys, the zoom memory, the context menu and the remembering of
// the open page on the window's view.
void behave_as_application(MainWindow& w, const std::filesystem::path& data_dir, const assets::Bundle& bundle);

}  // namespace vantel::gtk
