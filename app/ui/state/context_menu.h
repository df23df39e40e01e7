#pragma once
// The context menus of the main window (queue, inbox and library pages) and
// of the discover preview window's episode list, built on the spot from the
// state of the selected item. Every entry is a row of the command table: it
// carries that row's id and shows its accelerator, so choosing it runs what
// the menu bar and the shortcut run. No wx here; the window pops the items
// up (app/ui/window/context_menu_popup.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/platform/view.h"
#include "app/ui/state/state_cell.h"

namespace tidelark::ui {

// Where an episode menu opens.
enum class MenuView : std::uint8_t { Queue, Inbox, Library, Preview };

// What the episode menu depends on. The first six come from the record; the
// last three from its stored id (all false for an episode not stored yet).
struct EpisodeMenuState {
    bool downloaded = false;
    bool played = false;
    bool favorite = false;
    bool in_inbox = false;
    bool has_transcript = false;
    bool has_chapters = false;  // stored chapters or a chapters link
    bool queued = false;
    bool current = false;  // the episode loaded in the player
    bool download_running = false;
};

// One item of a built menu.
struct ContextMenuItem {
    std::int32_t id = 0;
    std::string label;  // the entry's text, a tab and the accelerator when the command has one

    bool operator==(const ContextMenuItem&) const = default;
};

// The label keys of the episode menu, in order.
std::vector<std::string_view> episode_menu_entries(const EpisodeMenuState& item, bool player_present, MenuView view);
// The four label keys of the podcast menu.
std::vector<std::string_view> podcast_menu_entries();
// The state of an episode as the menus read it.
EpisodeMenuState episode_menu_state(const UiState& state, const Episode& episode);
// The items of the entries in `lang`; an entry without a command is left out.
std::vector<ContextMenuItem> context_menu_items(std::uint8_t lang, const std::vector<std::string_view>& entries);

// The main window's menu for the notebook page shown (none: no page); none
// means no menu at all (the Discover page, no page, or a command still
// running further up the stack). A menu without items is still a menu.
std::optional<std::vector<ContextMenuItem>> main_context_menu(StateCell& cell, std::optional<Page> page);
// The preview window's menu for the selected row of its episode list; none
// when there is nothing to show a menu for. Its chosen id goes through
// `UiState::run_on_selected_row`, which stores the episode first.
std::optional<std::vector<ContextMenuItem>> preview_context_menu(StateCell& cell, std::optional<std::size_t> row);

}  // namespace tidelark::ui
