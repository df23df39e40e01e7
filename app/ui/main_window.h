#pragma once
// The GUI entry: builds the main window, which takes over the library.

#include "core/library/library.h"

namespace tidelark::ui {

// Builds and shows the main window; the window owns `library` from then on.
// Called from the toolkit's initialisation callback on the main thread.
void build_main_window(Library library);

}  // namespace tidelark::ui
