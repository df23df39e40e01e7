#pragma once
// What the Discover page's controls and the preview window's controls do with
// their events, once the toolkit's side (app/ui/window/side_window_wiring.cpp)
// has read what the event carries. Each handler enters the state through the
// re-entry guard; a busy state drops the event.

#include <string>

#include "app/ui/state/state_cell.h"

namespace tidelark::ui {

// ---- Discover page ----

// Enter in the search field, with the field's text as typed: by the mode
// choice, the trending or recent list, the selected category's list (or the
// categories first), or the search.
void on_discover_search_enter(StateCell& cell, const std::string& text);
// The mode choice's new selection (NO_ROW without one): shows the controls of
// that mode and loads what it shows at once.
void on_discover_mode(StateCell& cell, int mode);
// The category choice changed: that category's trending list.
void on_category_choice(StateCell& cell);
// The all-categories box changed: the choice refilled, its first entry's list.
void on_all_categories(StateCell& cell);
// The buttons over the selected result (a double-click on it previews too).
void on_discover_preview(StateCell& cell);
void on_discover_subscribe(StateCell& cell);
void on_discover_similar(StateCell& cell);

// ---- Preview window ----

// True when the key is the episode list's own (Enter plays the selected
// episode); any other key is passed on without taking the state.
bool on_preview_key(StateCell& cell, int key_code);
// A menu command chosen in the preview window acts on its selected episode.
void on_preview_menu(StateCell& cell, int id);

}  // namespace tidelark::ui
