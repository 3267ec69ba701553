// A web process that crashes (or is stopped for using too much memory)
// leaves a blank, frozen view behind. The window reloads the page at once
// and, once it has loaded, says what happened; the page's own drafts come
// back with it. A page that keeps crashing is not reloaded in a loop: the
// user is asked.
#pragma once

#include "host/gtk/window.h"

namespace vantel::gtk {

// Call once, after create_main_window.
void recover_crashed_pages(MainWindow& w);

}  // namespace vantel::gtk
