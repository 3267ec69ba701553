// The window's context menu over a real engine menu: whatever the engine
// offered (navigation above all), only the editing entries are left.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/gtk/context_menu.h"

namespace {

using Entry = std::pair<WebKitContextMenuAction, std::string>;

std::vector<Entry> entries_of(WebKitContextMenu* menu) {
  std::vector<Entry> out;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // The label is only reachable through the item's GtkAction.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    const char* label = action ? gtk_action_get_label(action) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    out.emplace_back(webkit_context_menu_item_get_stock_action(item), label ? label : "");
  }
  return out;
}

// The menu the engine builds over a link in a page with history, and over
// a text field.
WebKitContextMenu* engine_menu() {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT})
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  return menu;
}

TEST(ContextMenu, HoldsOnlyTheEditingEntriesInsideAndOutsideEditableText) {
  const struct {
    bool editable;
    std::vector<Entry> want;
  } cases[] = {
      {false,
       {{WEBKIT_CONTEXT_MENU_ACTION_COPY, "Kopiuj"}, {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Zaznacz wszystko"}}},
      {true,
       {{WEBKIT_CONTEXT_MENU_ACTION_COPY, "Kopiuj"},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Wklej"},
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Zaznacz wszystko"}}},
  };
  for (const auto& c : cases) {
    for (WebKitContextMenu* menu : {engine_menu(), webkit_context_menu_new()}) {
      vantel::gtk::fill_context_menu(menu, c.editable);
      EXPECT_EQ(entries_of(menu), c.want) << "editable=" << c.editable;
      g_object_unref(menu);
    }
  }
}

TEST(ContextMenu, BuildingItTwiceDoesNotRepeatEntries) {
  WebKitContextMenu* menu = engine_menu();
  vantel::gtk::fill_context_menu(menu, true);
  vantel::gtk::fill_context_menu(menu, false);
  EXPECT_EQ(webkit_context_menu_get_n_items(menu), 2u);
  g_object_unref(menu);
}

}  // namespace
