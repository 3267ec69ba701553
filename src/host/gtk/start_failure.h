// A start-up failure the user can fix (a profile folder that cannot be
// written, a database another copy holds locked) is said in the window, not
// only on standard error, before the program ends.
#pragma once
#include <gtk/gtk.h>

#include <string>

namespace vantel::gtk {

// Modal; returns when the user closes it.
void show_start_failure(GtkWindow* parent, const std::string& text);

}  // namespace vantel::gtk
