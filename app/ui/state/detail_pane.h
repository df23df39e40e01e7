#pragma once
// The detail pane's side of the window state: the episode page with the facts
// the library and the state know (hints, chapters), the script bridge of the
// web view (the script text and its accelerator list), and the handlers of
// the pane's events in both forms. Links never open inside the pane: every
// address goes to `UiState::open_link`, which opens only http and https.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/state/state_cell.h"
#include "app/ui/views/detail_content.h"

namespace tidelark::ui {

// The switch that forces the pane's text form at construction (any non-empty
// value), so that both forms can be run where a web engine exists.
inline constexpr const char* NO_WEBVIEW_ENV = "TIDELARK_NO_WEBVIEW";
// The name of the script message handler the page posts to.
inline constexpr std::string_view BRIDGE_HANDLER = "tidelark";

// The hints and the chapters section of an episode's page. A failure to read
// the audio settings leaves the loudness hint out; a failure to read the
// measurement counts as not measured.
EpisodePageFacts episode_page_facts(UiState& state, const Episode& episode);

// Every accelerator of the command table that runs a command, as members of
// a script object: "Ctrl+L":1,"Ctrl+O":1,...
std::string accelerator_list();
// The script injected into every page at document start: link clicks become
// "open:" messages, Escape and F6 "leave", the window's accelerators "key:".
std::string bridge_script();
// The command id of the first command-table row whose accelerator is exactly
// `combination` (case counts); none for any other text.
std::optional<std::int32_t> key_command(std::string_view combination);

// A message the page's script posted ("open:<address>", "leave", "key:<combination>").
void on_detail_script_message(StateCell& cell, std::string_view message);
// The web view is about to load `url`: true when the navigation must be
// vetoed (everything but an empty or "about:" address); a vetoed address goes
// to the link opener when the state is free.
bool on_detail_navigating(StateCell& cell, std::string_view url);
// The page asked for a new window: the address goes to the link opener.
void on_detail_new_window(StateCell& cell, std::string_view url);
// A row of the fallback's link list was activated (Enter, double click); its
// address, none when no valid row was selected.
void on_detail_link_activated(StateCell& cell, const std::optional<std::string>& url);

}  // namespace tidelark::ui
