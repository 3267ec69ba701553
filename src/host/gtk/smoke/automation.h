// WebDriver in the smoke host. WebKitWebDriver starts the binary named in
// the session's `webkitgtk:browserOptions` with its `args`; with
// `--automation` among them the window's web context allows automation, its
// one view is created as controlled by automation, and the session that
// WebKitWebDriver opens gets that view: the tests drive the product's own
// window, its view, schemes, transport and close guard, rather than a
// browser built around it. Ending the session closes the view, which closes
// the window as a user's close does.
#pragma once
#include "host/gtk/window.h"
#include "lib/settings.h"

namespace vantel::gtk::smoke {

// True when the command line asks for automation.
bool automation_requested(int argc, char** argv);

// Answers the automation sessions of `w`'s context with `w`'s view.
void serve_automation(const MainWindow& w, const AppSettings& settings);

}  // namespace vantel::gtk::smoke
