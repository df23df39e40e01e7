#pragma once
// The GUI entry: builds the main window, which takes over the library.

#include <cstdint>
#include <functional>
#include <memory>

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

// Makes the window's state from its parts; tests pass one that makes a state
// recording the commands it runs. Empty: a plain `UiState`.
using StateMaker =
    std::function<std::unique_ptr<UiState>(Library, UiPorts, std::unique_ptr<AudioPlayer>, std::uint8_t lang)>;
BuiltWindow build_main_window_parts(Library library, const StateMaker& make_state = {});

}  // namespace tidelark::ui
