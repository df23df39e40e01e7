// Bodies of the open calls of open_calls.h: empty until the command table
// with its menu bar and the event wiring are built. Remove each with its
// real implementation.

#include "app/ui/window/open_calls.h"

namespace tidelark::ui {

void build_menu_bar(wxFrame&, std::uint8_t) {}

void bind_events(const SharedState&, MainWidgets&) {}

}  // namespace tidelark::ui
