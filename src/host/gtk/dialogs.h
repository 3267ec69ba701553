// The native folder dialog.
#pragma once
#include <gtk/gtk.h>

#include "lib/platform.h"

namespace vantel::gtk {

inline constexpr const char* kPickFolderTitle = "Wskaż folder dla czatu vantel";

// Shows the select-folder dialog over `parent` on the main thread and waits
// for the answer: the chosen folder, or nothing on cancel. Called from a
// worker (folder_pick is asynchronous), it blocks only that worker; called on
// the main thread it runs the dialog modally.
Result<std::optional<std::filesystem::path>> pick_folder(GtkWindow* parent);

}  // namespace vantel::gtk
