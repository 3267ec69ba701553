// The window's own context menu: the engine's Back, Forward, Stop, Reload
// and "open link" entries would take the user out of the application, so
// the menu holds only the editing commands, named in Polish.
#pragma once
#include <webkit2/webkit2.h>

namespace vantel::gtk {

// Replaces whatever the engine put in `menu` with "Kopiuj", "Wklej" (only
// over editable text) and "Zaznacz wszystko".
void fill_context_menu(WebKitContextMenu* menu, bool editable);

// Shows the menu above on every right click of `view`.
void use_own_context_menu(WebKitWebView* view);

}  // namespace vantel::gtk
