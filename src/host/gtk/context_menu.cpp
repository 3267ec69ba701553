/*
 * Refills the engine's own menu object in place from inside WebKit's "context-menu" signal, so no
 * second menu is created or owned here.
 */
#include "host/gtk/context_menu.h"

namespace vantel::gtk {

void fill_context_menu(WebKitContextMenu* menu, bool editable) {
  webkit_context_menu_remove_all(menu);
  // Stock actions keep the engine's behaviour behind an entry and replace only its label, so no
  // activation handler has to be connected.
  webkit_context_menu_append(
      menu, webkit_context_menu_item_new_from_stock_action_with_label(WEBKIT_CONTEXT_MENU_ACTION_COPY, "Kopiuj"));
  if (editable)
    webkit_context_menu_append(
        menu, webkit_context_menu_item_new_from_stock_action_with_label(WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Wklej"));
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(
                                       WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Zaznacz wszystko"));
}

void use_own_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) -> gboolean {
                     fill_context_menu(menu, webkit_hit_test_result_context_is_editable(hit));
                     // TRUE would tell WebKit the event was handled and keep the menu from
                     // showing.
                     return FALSE;  // show the menu as changed here
                   }),
                   nullptr);
}

}  // namespace vantel::gtk
