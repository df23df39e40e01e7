#pragma once
// The toolkit's side of the context menus (app/ui/state/context_menu.h): the
// menu is built when the request arrives, popped up over the window at the
// mouse position and destroyed when the pop-up returns. The chosen item
// reaches that window as a menu command with the item's id.

#include <vector>

#include "app/ui/state/context_menu.h"

class wxListBox;
class wxNotebook;
class wxWindow;

namespace tidelark::ui {

// Pops the items up over `window` (a menu without items too).
void popup_context_menu(wxWindow& window, const std::vector<ContextMenuItem>& items);

// The main frame's context-menu request (context-menu key, Shift+F10, right
// click in the queue, the inbox or the tree): the menu of the current page.
void show_main_context_menu(StateCell& cell, wxWindow& frame, const wxNotebook* notebook);

// The preview window's context-menu request over its episode list; the
// preview window's menu-command handler runs the chosen id on the row.
void show_preview_context_menu(StateCell& cell, wxWindow& preview_frame, const wxListBox* episodes);

}  // namespace tidelark::ui
