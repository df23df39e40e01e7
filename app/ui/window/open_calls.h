#pragma once
// Calls of the window builder into parts of the window that are built
// elsewhere: the menu bar from the command table and the binding of every
// control's events to its handler. Until those are on main, open_calls.cpp
// holds bodies that do nothing, so the window runs without menus and without
// handlers of its controls; the timers are bound by the window itself.

#include <cstdint>

#include "app/ui/state/state_cell.h"

class wxFrame;

namespace tidelark::ui {

struct MainWidgets;

// Builds the whole menu bar in the language and sets it on the frame.
void build_menu_bar(wxFrame& frame, std::uint8_t lang);

// Binds the events of every control of the main window and of its two side
// windows to closures over the cell.
void bind_events(const SharedState& cell, MainWidgets& widgets);

}  // namespace tidelark::ui
