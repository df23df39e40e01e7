/*
 * Builds the context menus in steps: an episode's record and the shared state become a set of
 * flags, the flags an ordered list of label keys, and the keys items with command ids and labels.
 * The entry points for the main window and the preview window choose the episode or podcast and
 * run these steps inside one guarded read of the state. Key order is menu order.
 */
#include "app/ui/state/context_menu.h"

#include <algorithm>

#include "app/ui/state/ui_state.h"
#include "app/ui/window/shortcuts.h"

namespace tidelark::ui {

namespace {

// The state is only read here; a command that holds it (a question box is
// open) gets no menu over it.
template <class Build>
auto read_state(StateCell& cell, Build&& build) -> decltype(build(std::declval<UiState&>())) {
    decltype(build(std::declval<UiState&>())) result;
    // This has to come before enter. The result is still default-constructed here, which for both
    // callers is an empty optional and so means no menu.
    if (cell.borrowed()) return result;
    cell.enter([&](UiState& s) { result = build(s); });
    return result;
}

}  // namespace

std::vector<std::string_view> episode_menu_entries(const EpisodeMenuState& item, bool player_present, MenuView view) {
    const bool queue_page = view == MenuView::Queue;
    std::vector<std::string_view> entries;
    if (player_present) entries.push_back("player.play");
    entries.push_back("detail.description");
    entries.push_back(item.favorite ? "episode.remove_favorite" : "episode.add_favorite");
    entries.push_back(item.played ? "episode.mark_unplayed" : "episode.mark_played");
    // A running download wins over a stored file: with both flags set, the menu offers only the
    // cancel entry.
    if (item.download_running) {
        entries.push_back("episode.cancel_download");
    } else if (item.downloaded) {
        entries.push_back("episode.delete_download");
    } else {
        entries.push_back("episode.download");
    }
    // The page counts as much as the flag: a row on the queue page can be removed even when queued
    // is false. The inbox entry below follows the same rule.
    if (queue_page || item.queued) entries.push_back("episode.remove_from_queue");
    if (!queue_page) {
        entries.push_back("episode.play_next");
        entries.push_back("episode.add_to_queue");
    }
    if (view == MenuView::Inbox || item.in_inbox) entries.push_back("episode.remove_from_inbox");
    if (item.has_transcript) entries.push_back("transcript.show");
    if (player_present && item.current && item.has_chapters) {
        entries.push_back("chapter.prev");
        entries.push_back("chapter.next");
    }
    if (queue_page) {
        for (const std::string_view key :
             {"queue.move_up", "queue.move_down", "queue.move_top", "queue.move_bottom", "queue.move_to"}) {
            entries.push_back(key);
        }
    }
    return entries;
}

std::vector<std::string_view> podcast_menu_entries() {
    return {"podcast.settings", "podcast.edit_feed", "podcast.similar", "podcast.remove_feed"};
}

EpisodeMenuState episode_menu_state(const UiState& state, const Episode& episode) {
    EpisodeMenuState item;
    item.downloaded = episode.downloaded;
    item.played = episode.is_played;
    item.favorite = episode.is_favorite;
    item.in_inbox = episode.in_inbox;
    item.has_transcript = episode.transcript_url.has_value();
    item.has_chapters = !episode.chapters.empty() || episode.chapters_url.has_value();
    if (episode.id) {
        const std::int64_t id = *episode.id;
        item.queued = std::find(state.queue_ids.begin(), state.queue_ids.end(), std::optional(id)) !=
                      state.queue_ids.end();
        // Compared with the plain id, a player episode that has no id of its own never matches.
        item.current = state.current_episode && state.current_episode->id == id;
        item.download_running = state.downloads.is_running(id);
    }
    return item;
}

std::vector<ContextMenuItem> context_menu_items(std::uint8_t lang, const std::vector<std::string_view>& entries) {
    std::vector<ContextMenuItem> items;
    for (const std::string_view key : entries) {
        const auto id = menu_command_id(key);
        if (!id) continue;
        // The key is passed along with the id because one command can have two wordings: marking
        // played and marking unplayed share an id.
        items.push_back({*id, menu_label(lang, *id, key)});
    }
    return items;
}

std::optional<std::vector<ContextMenuItem>> main_context_menu(StateCell& cell, std::optional<Page> page) {
    if (!page || *page == Page::Discover) return std::nullopt;
    return read_state(cell, [&](UiState& s) -> std::optional<std::vector<ContextMenuItem>> {
        // Tested before the selection, so a podcast in the detail pane gets its own menu even
        // while an episode is still selected.
        if (*page == Page::Library && std::holds_alternative<UiState::DetailItem::PodcastItem>(s.detail_item.value)) {
            return context_menu_items(s.lang, podcast_menu_entries());
        }
        // An engaged optional holding no items, unlike the nullopt above: the menu exists but is
        // empty.
        if (!s.selection) return std::vector<ContextMenuItem>{};
        const MenuView view = *page == Page::Queue   ? MenuView::Queue
                              : *page == Page::Inbox ? MenuView::Inbox
                                                     : MenuView::Library;
        return context_menu_items(
            s.lang, episode_menu_entries(episode_menu_state(s, *s.selection), s.player != nullptr, view));
    });
}

std::optional<std::vector<ContextMenuItem>> preview_context_menu(StateCell& cell, std::optional<std::size_t> row) {
    return read_state(cell, [&](UiState& s) -> std::optional<std::vector<ContextMenuItem>> {
        // The order matters, since each test guards the next dereference. With two episodes, rows
        // 0 and 1 pass and row 2 gives none.
        if (!row || !s.preview || *row >= s.preview->episodes.size()) return std::nullopt;
        const Episode& episode = s.preview->episodes[*row];
        return context_menu_items(
            s.lang, episode_menu_entries(episode_menu_state(s, episode), s.player != nullptr, MenuView::Preview));
    });
}

}  // namespace tidelark::ui
