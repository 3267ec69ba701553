// Closing the window asks the page first: the window's close request becomes
// webkit_web_view_try_close(), so the page's beforeunload handlers run (the
// chat's editor uses one while it holds unsaved text) and a leave-page
// question in Polish can keep the window open.
#pragma once

#include "host/gtk/window.h"

namespace vantel::gtk {

// Call once, after create_main_window. The window is destroyed when the
// page agrees to close, or when it has not answered within a few seconds
// without asking the user (a page that hangs cannot keep the window open).
void guard_close(MainWindow& w);

}  // namespace vantel::gtk
