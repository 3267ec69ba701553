// The window smoke host (vantel-smokehost): the product's window built with
// test hooks, for the window smoke tests and the host benchmark. Never
// installed. It differs from the product only here:
//   VANTEL_SMOKE_START  path to open instead of the start page ("/__smoke/bench.html")
//   VANTEL_SMOKE_FILES  folder served under vantel://localhost/__smoke/ (with
//                       the pages' policy; no inline scripts)
//   VANTEL_SMOKE_PICK   folder that folder_pick answers without a dialog
//                       (test_set_pick {path} changes it; null: cancel)
//   VANTEL_SMOKE_SETTINGS  the test settings file the harness reads with
//                       --settings (fake-cloud hosts, test CA, connect-to)
//   --automation        WebDriver drives the window (automation.h)
//   the test commands (host/testing/test_commands.h), smoke_report {line}
//   (prints the line on stdout at once), the pages' console lines on the
//   output streams (WebKit writes them to stderr),
//   and a bare echo:// scheme that answers from the scheme handler at once,
//   to measure what the command channel adds on top of a custom scheme.
#pragma once
#include "app/app.h"
#include "host/gtk/schemes.h"
#include "host/gtk/window.h"

namespace vantel::gtk::smoke {

// Before the window: the test settings, commands and page hooks. A setting
// that cannot be read ends the start with its reason.
Status<> prepare(App& app, SchemeContext& scheme, WindowConfig& window, int argc, char** argv);
// Once the window exists.
void window_created(const MainWindow& window, const App& app);

}  // namespace vantel::gtk::smoke
