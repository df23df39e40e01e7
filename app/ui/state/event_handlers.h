#pragma once
// What the main window's controls do with their events, once the toolkit's
// side (app/ui/window/event_wiring.cpp) has read the event and its control:
// the key code, the selected row, the tree item, a value or a text. Each
// handler enters the state through the re-entry guard; a busy state drops the
// event. The key handlers answer whether the key is theirs: an owned key is
// consumed (also when the state was busy), any other is passed on to the
// control without the state being touched, so cursor keys and type-ahead
// keep working.

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/state/state_cell.h"
#include "app/ui/views/library_rows.h"

namespace tidelark::ui {

// A list or slider with nothing selected reports this row.
inline constexpr int NO_ROW = -1;

// ---- Queue and inbox lists, library tree ----

void on_queue_selection(StateCell& cell, int row);
void on_queue_activated(StateCell& cell, int row);
void on_inbox_selection(StateCell& cell, int row);
void on_inbox_activated(StateCell& cell, int row);
// True when the key was the list's own (Enter plays, Delete removes).
bool on_queue_key(StateCell& cell, int key_code, int row);
bool on_inbox_key(StateCell& cell, int key_code, int row);
// True for Delete: removes the podcast the detail pane shows, or says how.
bool on_tree_key(StateCell& cell, int key_code);

void on_tree_selection(StateCell& cell, const ListItem& item);
void on_tree_activated(StateCell& cell, const ListItem& item);
void on_tree_expanding(StateCell& cell, const ListItem& item);
void on_filter_choice(StateCell& cell, int index);
void on_library_search(StateCell& cell, const std::string& text);

// The detail pane's text for a podcast: description paragraphs, feed
// address, episode counts, its own speed and its skips. The counts are
// `counts` when given (a podcast whose episodes are not read), else those of
// its episodes.
std::string podcast_summary(std::uint8_t lang, const Podcast& podcast, const db::EpisodeCounts* counts = nullptr);

// ---- Player row ----

void on_play_button(StateCell& cell);
void on_pause_button(StateCell& cell);
void on_back_button(StateCell& cell);
void on_forward_button(StateCell& cell);
void on_previous_button(StateCell& cell);
void on_next_button(StateCell& cell);
void on_volume_slider(StateCell& cell, int value);
void on_speed_slider(StateCell& cell, int index);
void on_position_slider(StateCell& cell, int value);
// Where End on the position slider seeks: 10 s before the end of the
// duration the player knows, else of the loaded episode's; 0 for shorter
// episodes; none without a duration (the key then goes on to the slider).
std::optional<std::uint64_t> end_key_target(const UiState& state);
// True when the key was the slider's own and has been handled; false passes
// it on to the slider (also while the state is busy).
bool on_position_key(StateCell& cell, int key_code);

}  // namespace tidelark::ui
