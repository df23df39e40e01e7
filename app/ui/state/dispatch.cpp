// The one place every command of the main window ends: menu items, their
// accelerators, context-menu entries and keys typed in the detail pane all
// arrive with their command id.

#include "app/ui/state/dispatch.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/ui/state/ui_state.h"
#include "app/ui/window/shortcuts.h"

namespace tidelark::ui {

namespace {

// The sleep choice i (6100 + i): -1 minutes stops at the end of the episode,
// 0 switches the timer off.
template <std::size_t I>
void sleep_after(UiState& s) {
    // A compile-time constant, so each instance keeps just one of the three branches below. An
    // index past the end of `SLEEP_CHOICES` stops the build instead of reading beyond it. The
    // index is the command id minus 6100, so row 6101 uses entry 1; reordering the choices changes
    // what the existing ids do.
    constexpr std::int64_t Minutes = SLEEP_CHOICES[I];
    if constexpr (Minutes == -1) {
        // No minutes are passed here; the second argument alone asks for the stop at the end of
        // the episode.
        s.set_sleep_timer(std::nullopt, true);
    } else if constexpr (Minutes == 0) {
        // Neither minutes nor the end-of-episode flag: this pair is what switches the timer off.
        s.set_sleep_timer(std::nullopt, false);
    } else {
        // The choices are held as 64-bit values while the timer is set with an `int`, hence the
        // explicit cast.
        s.set_sleep_timer(static_cast<int>(Minutes), false);
    }
}

// The rows must stay in ascending id order, since the lookup is a binary search. The lambdas
// capture nothing and so convert to plain function pointers, which lets the whole table be a
// constant; a row that needs context has to take it from the state it is given. `to_array` counts
// the rows itself. The ids need not be contiguous: after 6033 the next row is 6046. The text in
// the middle only describes the row, so when a call's argument changes, change the text with it.
constexpr auto COMMANDS = std::to_array<MenuCommand>({
    {5006, "close_frame", [](UiState& s) { s.view().close_frame(); }},
    {6001, "add_feed_by_url", [](UiState& s) { s.add_feed_by_url(); }},
    {6002, "import_opml", [](UiState& s) { s.import_opml(); }},
    {6003, "show_settings_dialog", [](UiState& s) { s.show_settings_dialog(); }},
    {6004, "start_refresh", [](UiState& s) { s.start_refresh(); }},
    {6005, "show_statistics", [](UiState& s) { s.show_statistics(); }},
    {6006, "start_sync(true)", [](UiState& s) { s.start_sync(true); }},
    {6010, "play", [](UiState& s) { s.play(); }},
    {6011, "toggle_pause", [](UiState& s) { s.toggle_pause(); }},
    {6012, "seek_relative(-15)", [](UiState& s) { s.seek_relative(-15); }},
    {6013, "seek_relative(30)", [](UiState& s) { s.seek_relative(30); }},
    {6014, "step_volume(5)", [](UiState& s) { s.step_volume(5); }},
    {6015, "step_volume(-5)", [](UiState& s) { s.step_volume(-5); }},
    {6016, "step_speed(1)", [](UiState& s) { s.step_speed(1); }},
    {6017, "step_speed(-1)", [](UiState& s) { s.step_speed(-1); }},
    {6018, "toggle_audio_effect(0)", [](UiState& s) { s.toggle_audio_effect(0); }},
    {6019, "toggle_audio_effect(1)", [](UiState& s) { s.toggle_audio_effect(1); }},
    {6020, "toggle_favorite", [](UiState& s) { s.toggle_favorite(); }},
    {6021, "toggle_played", [](UiState& s) { s.toggle_played(); }},
    {6022, "download_selected", [](UiState& s) { s.download_selected(); }},
    {6023, "enqueue_selected(false)", [](UiState& s) { s.enqueue_selected(false); }},
    {6024, "remove_from_queue(selection)",
     [](UiState& s) {
         // Only an episode in the selection; nothing otherwise.
         if (s.selection && s.selection->id) s.remove_from_queue(*s.selection->id);
     }},
    {6025, "show_transcript", [](UiState& s) { s.show_transcript(); }},
    {6026, "step_chapter(-1)", [](UiState& s) { s.step_chapter(-1); }},
    {6027, "step_chapter(1)", [](UiState& s) { s.step_chapter(1); }},
    {6028, "show_podcast_settings", [](UiState& s) { s.show_podcast_settings(); }},
    {6029, "enqueue_selected(true)", [](UiState& s) { s.enqueue_selected(true); }},
    {6030, "select_page(queue)", [](UiState& s) { s.show_page(Page::Queue); }},
    {6031, "select_page(inbox)", [](UiState& s) { s.show_page(Page::Inbox); }},
    {6032, "select_page(library)", [](UiState& s) { s.show_page(Page::Library); }},
    {6033, "select_page(discover)", [](UiState& s) { s.show_page(Page::Discover); }},
    {6046, "move_queue_entry(-1)", [](UiState& s) { s.move_queue_entry(-1); }},
    {6047, "move_queue_entry(1)", [](UiState& s) { s.move_queue_entry(1); }},
    {6048, "cancel_download", [](UiState& s) { s.cancel_download(); }},
    {6049, "export_opml", [](UiState& s) { s.export_opml(); }},
    {6050, "show_keyboard_help", [](UiState& s) { s.show_keyboard_help(); }},
    {6051, "edit_feed", [](UiState& s) { s.edit_feed(); }},
    {6052, "remove_selected_podcast", [](UiState& s) { s.remove_selected_podcast(); }},
    {6053, "focus_library_search", [](UiState& s) { s.focus_library_search(); }},
    {6054, "delete_download", [](UiState& s) { s.delete_download(); }},
    {6055, "focus_detail", [](UiState& s) { s.focus_detail(); }},
    {6056, "move_queue_entry_to_end(1)", [](UiState& s) { s.move_queue_entry_to_end(1); }},
    {6057, "move_queue_entry_to_end(-1)", [](UiState& s) { s.move_queue_entry_to_end(-1); }},
    {6058, "move_queue_entry_to", [](UiState& s) { s.move_queue_entry_to(); }},
    {6059, "remove_from_inbox", [](UiState& s) { s.remove_from_inbox(); }},
    {6060, "clear_inbox", [](UiState& s) { s.clear_inbox(); }},
    {6061, "show_chapters", [](UiState& s) { s.show_chapters(); }},
    {6062, "jump_to_position", [](UiState& s) { s.jump_to_position(); }},
    {6063, "show_similar", [](UiState& s) { s.show_similar(); }},
    {6064, "step_episode(-1)", [](UiState& s) { s.step_episode(-1); }},
    {6065, "step_episode(1)", [](UiState& s) { s.step_episode(1); }},
    {6100, "set_sleep_timer(off)", sleep_after<0>},
    {6101, "set_sleep_timer(5)", sleep_after<1>},
    {6102, "set_sleep_timer(10)", sleep_after<2>},
    {6103, "set_sleep_timer(15)", sleep_after<3>},
    {6104, "set_sleep_timer(20)", sleep_after<4>},
    {6105, "set_sleep_timer(30)", sleep_after<5>},
    {6106, "set_sleep_timer(45)", sleep_after<6>},
    {6107, "set_sleep_timer(60)", sleep_after<7>},
    {6108, "set_sleep_timer(90)", sleep_after<8>},
    {6109, "set_sleep_timer(120)", sleep_after<9>},
    {6110, "set_sleep_timer(end of episode)", sleep_after<10>},
});

// A row inserted out of order fails the build here, where the binary search would otherwise miss
// ids at run time. Equal neighbours still pass, because neither is less than the other, so give
// each new row an id of its own; of two equal ids the lookup would return the first.
static_assert(std::is_sorted(COMMANDS.begin(), COMMANDS.end(),
                             [](const MenuCommand& a, const MenuCommand& b) { return a.id < b.id; }));

}  // namespace

// The span views the constant table, which lives as long as the program, so callers may keep it.
std::span<const MenuCommand> menu_commands() { return COMMANDS; }

// The returned pointer refers into the constant table: it stays valid and the caller does not own
// it.
const MenuCommand* find_menu_command(std::int32_t id) {
    // Finds the first row whose id is not below the wanted one, which may be a different command.
    const auto* found = std::lower_bound(COMMANDS.begin(), COMMANDS.end(), id,
                                         [](const MenuCommand& row, std::int32_t wanted) { return row.id < wanted; });
    // For 6034 the search stops at 6046, the ids differ and the result is null. For 6200 it stops
    // at the end, which has no row to read, so that test must come first.
    return found != COMMANDS.end() && found->id == id ? found : nullptr;
}

// Ids from the key bridge and from menus can be passed here unchecked against the table: one
// without a row is ignored and nothing is announced.
void UiState::on_menu(std::int32_t id) {
    if (const MenuCommand* command = find_menu_command(id)) run_command(*command);
}

// Kept apart from the lookup, so a row already at hand can be run directly. The focus test does
// this with the row of 6055 and names `UiState::run_command` in full, which runs this body
// whatever the state's own type is.
void UiState::run_command(const MenuCommand& command) { command.run(*this); }

}  // namespace tidelark::ui
