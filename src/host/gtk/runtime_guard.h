// Start-up failures of the window's own runtime, reported like every other
// start-up failure (one line on standard error, status 101) instead of the
// way WebKitGTK and GTK end a process: a missing or unusable web runtime
// otherwise ends it with a breakpoint trap (status 133), and a missing
// display with an English line.
#pragma once
#include <string>

#include "util/result.h"

namespace vantel::gtk {

// The helper programs WebKitGTK starts for every view (web and network
// processes, the web process's injected bundle) are where the library
// expects them and usable. Checked before the window is created.
Status<> check_web_runtime();

// Until start_up_done(), a fatal error that WebKitGTK or GLib reports (a
// helper process that cannot be started or that dies at once) calls `stop`
// with its text instead of trapping. Install once, first thing in main.
void guard_start_up(void (*stop)(const std::string& message));
// The first page has loaded: from now on fatal errors are left to GLib.
void start_up_done();

// What is missing when GTK cannot open a display, in the user's words.
std::string display_failure_text();

}  // namespace vantel::gtk
