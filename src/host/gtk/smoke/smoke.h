// The window smoke host (vantel-smokehost): the product's window built with
// test hooks, for the window smoke tests and the host benchmark. Never
// installed. It differs from the product only here:
//   VANTEL_SMOKE_START  path to open instead of the start page ("/__smoke/bench.html")
//   VANTEL_SMOKE_FILES  folder served under vantel://localhost/__smoke/ (with
//                       the pages' policy; no inline scripts)
//   VANTEL_SMOKE_PICK   folder that folder_pick answers without a dialog
//   the test commands (host/testing/test_commands.h), smoke_report {line}
//   (prints the line on stdout at once), the pages' console lines on the
//   output streams (WebKit writes them to stderr),
//   and a bare echo:// scheme that answers from the scheme handler at once,
//   to measure what the command channel adds on top of a custom scheme.
#pragma once
#include "host/gtk/schemes.h"
#include "host/gtk/window.h"
#include "app/app.h"

namespace vantel::gtk::smoke {

void prepare(App& app, SchemeContext& scheme, WindowConfig& window);

}  // namespace vantel::gtk::smoke
