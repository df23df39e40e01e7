#pragma once
// The GUI entry: builds the main window, which takes over the library.

#include "app/ui/state/state_cell.h"
#include "core/library/library.h"

namespace tidelark::ui {

class WxView;

// Builds and shows the main window; the window owns `library` from then on.
// Called from the toolkit's initialisation callback on the main thread.
void build_main_window(Library library);

// The window as built, for tests and benchmarks: the shared state (held
// also by the timers and the event bindings) and its view.
struct BuiltWindow {
    SharedState cell;
    WxView* view = nullptr;  // owned by the state
};
BuiltWindow build_main_window_parts(Library library);

}  // namespace tidelark::ui
