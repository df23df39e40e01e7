// The dispatcher: every command id of the menus reaches exactly one command,
// ids without a command do nothing, and the commands the dispatcher carries
// out itself (pages, focus, quit, the guarded removal) do what they say.

#include "app/ui/state/dispatch.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window/menu_bar.h"
#include "app/ui/window/shortcuts.h"

namespace tidelark::ui {
namespace {

class DispatchTest : public testing::UiStateTest<testing::RecordingState> {};

// Catches an id routed to the wrong command, a command reached twice, and a
// menu item or sleep choice without a command.
TEST_F(DispatchTest, EveryMenuIdReachesItsCommandOnce) {
    const std::vector<std::pair<std::int32_t, std::string>> expected{
        {5006, "close_frame"}, {6001, "add_feed_by_url"}, {6002, "import_opml"},
        {6003, "show_settings_dialog"}, {6004, "start_refresh"}, {6005, "show_statistics"},
        {6006, "start_sync(true)"}, {6010, "play"}, {6011, "toggle_pause"}, {6012, "seek_relative(-15)"},
        {6013, "seek_relative(30)"}, {6014, "step_volume(5)"}, {6015, "step_volume(-5)"},
        {6016, "step_speed(1)"}, {6017, "step_speed(-1)"}, {6018, "toggle_audio_effect(0)"},
        {6019, "toggle_audio_effect(1)"}, {6020, "toggle_favorite"}, {6021, "toggle_played"},
        {6022, "download_selected"}, {6023, "enqueue_selected(false)"}, {6024, "remove_from_queue(selection)"},
        {6025, "show_transcript"}, {6026, "step_chapter(-1)"}, {6027, "step_chapter(1)"},
        {6028, "show_podcast_settings"}, {6029, "enqueue_selected(true)"}, {6030, "select_page(queue)"},
        {6031, "select_page(inbox)"}, {6032, "select_page(library)"}, {6033, "select_page(discover)"},
        {6046, "move_queue_entry(-1)"}, {6047, "move_queue_entry(1)"}, {6048, "cancel_download"},
        {6049, "export_opml"}, {6050, "show_keyboard_help"}, {6051, "edit_feed"},
        {6052, "remove_selected_podcast"}, {6053, "focus_library_search"}, {6054, "delete_download"},
        {6055, "focus_detail"}, {6056, "move_queue_entry_to_end(1)"}, {6057, "move_queue_entry_to_end(-1)"},
        {6058, "move_queue_entry_to"}, {6059, "remove_from_inbox"}, {6060, "clear_inbox"},
        {6061, "show_chapters"}, {6062, "jump_to_position"}, {6063, "show_similar"},
        {6064, "step_episode(-1)"}, {6065, "step_episode(1)"}, {6100, "set_sleep_timer(off)"},
        {6101, "set_sleep_timer(5)"}, {6102, "set_sleep_timer(10)"}, {6103, "set_sleep_timer(15)"},
        {6104, "set_sleep_timer(20)"}, {6105, "set_sleep_timer(30)"}, {6106, "set_sleep_timer(45)"},
        {6107, "set_sleep_timer(60)"}, {6108, "set_sleep_timer(90)"}, {6109, "set_sleep_timer(120)"},
        {6110, "set_sleep_timer(end of episode)"},
    };
    std::set<std::string> actions;
    for (const auto& [id, action] : expected) {
        state().reached.clear();
        state().on_menu(id);
        EXPECT_EQ(state().reached, std::vector<std::string>{action}) << id;
        EXPECT_TRUE(actions.insert(action).second) << action;
    }
    EXPECT_EQ(menu_commands().size(), expected.size());

    // Every item of the built menus and every row of the table with an id has a command.
    for (const Shortcut& row : SHORTCUTS) {
        if (row.id != 0) {
            EXPECT_NE(find_menu_command(row.id), nullptr) << row.label;
        }
    }
    for (const MenuSpec& menu : menu_specs()) {
        for (const MenuEntry& entry : menu.entries) {
            const bool command = entry.kind == MenuEntry::Kind::Item || entry.kind == MenuEntry::Kind::Check;
            if (command) {
                EXPECT_NE(find_menu_command(entry.id), nullptr) << entry.label;
            }
        }
    }

    // Ids without a command do nothing.
    state().reached.clear();
    for (const std::int32_t id : {0, -1, 5005, 6007, 6008, 6009, 6034, 6045, 6066, 6099, 6111, 7000}) {
        state().on_menu(id);
    }
    EXPECT_TRUE(state().reached.empty());
}

class DispatchRunTest : public testing::UiStateTest<> {};

TEST_F(DispatchRunTest, CommandsOfTheWindowItself) {
    state().on_menu(6031);
    state().on_menu(6033);
    state().on_menu(6053);
    state().on_menu(6055);
    state().on_menu(5006);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"select_page(1)", "select_page(3)", "focus_library_search",
                                                     "focus_detail", "close_frame"}));
    EXPECT_EQ(view->status_history[StatusField::Announcement],
              (std::vector<std::string>{"Search episodes", "Episode description"}));
}

// 6024 acts only on a selected episode: without one, nothing is asked or shown.
TEST_F(DispatchRunTest, RemoveFromQueueWithoutSelectionDoesNothing) {
    state().selection.reset();
    state().on_menu(6024);
    EXPECT_TRUE(view->calls.empty());
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_TRUE(view->status_history.empty());
}

}  // namespace
}  // namespace tidelark::ui
