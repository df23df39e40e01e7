#pragma once
// The command table of the main window: every command's id, label key, group
// and keyboard accelerator, in the order the menus and the keyboard help list
// them. The menu bar, the context menus, the keyboard help and the detail
// pane's key bridge all read it, so a command has exactly one id and one
// accelerator everywhere. No wx here: the table and its lookups are tested
// without a display.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tidelark::ui {

struct Shortcut {
    // The key combination in the toolkit's accelerator syntax ("Ctrl+Shift+S",
    // "F3"); empty when the command has none. "Entf" (the Delete key) on the
    // rows with id 0 only documents a key the lists and the tree handle.
    std::string_view accelerator;
    std::string_view label;  // translation key of the command's label
    std::string_view group;  // translation key of its group in the keyboard help
    std::int32_t id;         // command id; 0 on the documentation rows
};

// Command ids outside the table's rows.
inline constexpr std::int32_t CMD_QUIT = 5006;  // the toolkit's wxID_EXIT
inline constexpr std::int32_t CMD_SLEEP_FIRST = 6100;

inline constexpr std::array<Shortcut, 54> SHORTCUTS{{
    {"Ctrl+L", "menu.add_url", "menu.file", 6001},
    {"Ctrl+O", "menu.import_opml", "menu.file", 6002},
    {"", "menu.export_opml", "menu.file", 6049},
    {"Ctrl+R", "menu.refresh", "menu.file", 6004},
    {"Ctrl+Shift+S", "menu.sync", "menu.file", 6006},
    {"Ctrl+,", "menu.settings", "menu.file", 6003},
    {"Ctrl+Q", "menu.quit", "menu.file", CMD_QUIT},
    {"Ctrl+P", "player.play", "menu.playback", 6010},
    {"Ctrl+Space", "player.pause", "menu.playback", 6011},
    {"Ctrl+Left", "player.back15", "menu.playback", 6012},
    {"Ctrl+Right", "player.forward30", "menu.playback", 6013},
    {"Ctrl+Shift+Left", "player.previous_episode", "menu.playback", 6064},
    {"Ctrl+Shift+Right", "player.next_episode", "menu.playback", 6065},
    {"Alt+S", "audio.skip_silence", "menu.playback", 6018},
    {"Alt+L", "audio.normalize", "menu.playback", 6019},
    {"Ctrl+Up", "player.volume_up", "menu.playback", 6014},
    {"Ctrl+Down", "player.volume_down", "menu.playback", 6015},
    {"Ctrl+PgUp", "player.speed_up", "menu.playback", 6016},
    {"Ctrl+PgDn", "player.speed_down", "menu.playback", 6017},
    {"Ctrl+J", "player.position", "menu.playback", 6062},
    {"F3", "episode.favorite", "menu.episode", 6020},
    {"F4", "episode.played", "menu.episode", 6021},
    {"Ctrl+D", "episode.download", "menu.episode", 6022},
    {"", "episode.cancel_download", "menu.episode", 6048},
    {"", "episode.delete_download", "menu.episode", 6054},
    {"Ctrl+E", "episode.add_to_queue", "menu.episode", 6023},
    {"Ctrl+Shift+E", "episode.play_next", "menu.episode", 6029},
    {"Ctrl+T", "transcript.show", "menu.episode", 6025},
    {"Alt+Left", "chapter.prev", "menu.episode", 6026},
    {"Alt+Right", "chapter.next", "menu.episode", 6027},
    {"Alt+C", "detail.chapters", "menu.episode", 6061},
    {"Ctrl+Shift+Up", "queue.move_up", "tab.queue", 6046},
    {"Ctrl+Shift+Down", "queue.move_down", "tab.queue", 6047},
    {"Ctrl+Shift+Home", "queue.move_top", "tab.queue", 6056},
    {"Ctrl+Shift+End", "queue.move_bottom", "tab.queue", 6057},
    {"", "queue.move_to", "tab.queue", 6058},
    {"", "episode.remove_from_queue", "tab.queue", 6024},
    {"Entf", "help.queue_delete", "tab.queue", 0},
    {"", "episode.remove_from_inbox", "tab.inbox", 6059},
    {"", "inbox.clear", "tab.inbox", 6060},
    {"Entf", "help.inbox_delete", "tab.inbox", 0},
    {"Ctrl+Shift+P", "podcast.settings", "menu.podcast", 6028},
    {"F2", "podcast.edit_feed", "menu.podcast", 6051},
    {"", "podcast.similar", "menu.podcast", 6063},
    {"", "podcast.remove_feed", "menu.podcast", 6052},
    {"Entf", "help.feed_delete", "menu.podcast", 0},
    {"Ctrl+1", "tab.queue", "menu.view", 6030},
    {"Ctrl+2", "tab.inbox", "menu.view", 6031},
    {"Ctrl+3", "tab.library", "menu.view", 6032},
    {"Ctrl+4", "tab.discover", "menu.view", 6033},
    {"Ctrl+F", "library.search", "menu.view", 6053},
    {"F6", "detail.description", "menu.view", 6055},
    {"", "menu.statistics", "menu.view", 6005},
    {"F1", "help.title", "menu.view", 6050},
}};

// The sleep-timer choices in minutes; choice i has the command id 6100 + i.
// 0 switches the timer off, -1 stops at the end of the episode.
inline constexpr std::array<std::int64_t, 11> SLEEP_CHOICES{0, 5, 10, 15, 20, 30, 45, 60, 90, 120, -1};

// The label of a menu or context-menu entry: the translated `label_key`, and
// when the row of `id` has an accelerator, a tab and the accelerator (which
// the toolkit installs as the item's shortcut).
std::string menu_label(std::uint8_t lang, std::int32_t id, std::string_view label_key);

// The label of a sleep choice: "sleep.eoe" for -1, "sleep.off" for 0, else
// "sleep.minutes" with the number. (The sleep timer's command uses it too.)
std::string sleep_label(std::uint8_t lang, int minutes);

// The command id of a context-menu entry key. The state-worded keys
// ("episode.mark_unplayed", "episode.remove_favorite", ...) stand for their
// command; documentation rows (id 0) never match.
std::optional<std::int32_t> menu_command_id(std::string_view entry_key);

}  // namespace tidelark::ui
