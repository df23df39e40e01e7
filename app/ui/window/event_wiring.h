#pragma once
// Binds the events of the main window's controls to their handlers
// (app/ui/state/event_handlers.h). Each closure holds one reference to the
// state's cell and reads what the handler needs from the event or its
// control; the toolkit releases the closure with the control.

#include "app/ui/state/state_cell.h"

namespace tidelark::ui {

class WxView;

// Binds every control of the main window that exists; called once by the
// window builder, after the state is in its cell.
void bind_events(const SharedState& cell, WxView& view);

// The part of it for the Discover page's controls and the two side windows
// (the preview and the sign-in window); side_window_wiring.cpp.
void bind_side_window_events(const SharedState& cell, WxView& view);

}  // namespace tidelark::ui
