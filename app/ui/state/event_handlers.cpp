/*
 * Turns control events into calls on UiState, and implements the UiState methods that make the
 * detail pane follow the tree and the pages. Handlers touch the state only inside the lambda they
 * give to StateCell::enter; those of the queue and inbox rows first turn the row into an episode
 * id through with_row. Tree selections go to select_tree_item, which passes episodes on to
 * select_episode and describes a podcast with podcast_summary. On a page change select_page must
 * run before follow_page_selection, which asks the view what the page now shown has selected.
 */
#include "app/ui/state/event_handlers.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <variant>

#include <wx/defs.h>

#include "app/i18n/i18n.h"
#include "core/settings/settings.h"
#include "core/trim.h"
#include "feed/feed.h"
#include "feed/text.h"

namespace tidelark::ui {

namespace {

constexpr std::int64_t END_MARGIN_MS = 10'000;

// The keypad's Enter and Delete act as their main-keyboard twins: the keypad
// Delete key (Num Lock off) must remove, never play.
bool is_enter(int key_code) { return key_code == WXK_RETURN || key_code == WXK_NUMPAD_ENTER; }
bool is_delete(int key_code) { return key_code == WXK_DELETE || key_code == WXK_NUMPAD_DELETE; }

// The episode id of a list row; none for no selection or a row beyond the ids.
std::optional<std::int64_t> row_id(const std::vector<std::optional<std::int64_t>>& ids, int row) {
    // With 3 ids the rows 0 to 2 are valid. An entry within the range can itself be none, which
    // callers treat just like a missing row.
    if (row < 0 || static_cast<std::size_t>(row) >= ids.size()) return std::nullopt;
    return ids[static_cast<std::size_t>(row)];
}

// Takes the list as a pointer to member, so it is read only once enter has let the call in. The
// action is not run for a row without an id, so callers can pass NO_ROW unchecked.
template <class Action>
void with_row(StateCell& cell, int row, std::vector<std::optional<std::int64_t>> UiState::*ids, Action action) {
    cell.enter([&](UiState& s) {
        if (const auto id = row_id(s.*ids, row)) action(s, *id);
    });
}

}  // namespace

// ---- Queue and inbox lists --------------------------------------------------

void on_queue_selection(StateCell& cell, int row) {
    with_row(cell, row, &UiState::queue_ids, [](UiState& s, std::int64_t id) { s.select_episode(id); });
}

void on_queue_activated(StateCell& cell, int row) {
    with_row(cell, row, &UiState::queue_ids, [](UiState& s, std::int64_t id) { s.play_now(id); });
}

void on_inbox_selection(StateCell& cell, int row) {
    with_row(cell, row, &UiState::inbox_ids, [](UiState& s, std::int64_t id) { s.select_episode(id); });
}

void on_inbox_activated(StateCell& cell, int row) {
    with_row(cell, row, &UiState::inbox_ids, [](UiState& s, std::int64_t id) { s.play_now(id); });
}

// The row decides what happens but not the answer: Enter or Delete with NO_ROW changes nothing and
// still returns true.
bool on_queue_key(StateCell& cell, int key_code, int row) {
    if (is_enter(key_code)) {
        on_queue_activated(cell, row);
        return true;
    }
    if (is_delete(key_code)) {
        with_row(cell, row, &UiState::queue_ids, [](UiState& s, std::int64_t id) { s.remove_from_queue(id); });
        return true;
    }
    return false;
}

bool on_inbox_key(StateCell& cell, int key_code, int row) {
    if (is_enter(key_code)) {
        on_inbox_activated(cell, row);
        return true;
    }
    if (is_delete(key_code)) {
        // The removal acts on the selection itself.
        cell.enter([](UiState& s) { s.remove_from_inbox(); });
        return true;
    }
    return false;
}

// ---- Library tree, filter and search ---------------------------------------

bool on_tree_key(StateCell& cell, int key_code) {
    if (!is_delete(key_code)) return false;
    cell.enter([](UiState& s) {
        if (std::holds_alternative<UiState::DetailItem::PodcastItem>(s.detail_item.value)) {
            s.remove_selected_podcast();
        } else {
            s.set_status(StatusField::Announcement, s.tr("podcast.select_to_remove"));
        }
    });
    return true;
}

// Builds the text in one pass, with a blank line between its parts. Links in the description
// contribute their text, not their target, and blocks that are blank after trimming are left out.
// Without a description the text starts with the feed address. The speed and skip parts appear
// only when the podcast has such settings.
std::string podcast_summary(std::uint8_t lang, const Podcast& podcast, const db::EpisodeCounts* counts) {
    std::string body;
    if (podcast.description) {
        for (const TextBlock& block : text::html_to_blocks(*podcast.description)) {
            std::string joined;
            for (const TextSpan& span : block.spans) {
                if (const auto* plain = std::get_if<std::string>(&span)) {
                    joined += *plain;
                } else {
                    joined += std::get<TextLink>(span).text;
                }
            }
            // This is a view into joined, so it has to be appended before joined goes out of scope
            // at the end of the block.
            const std::string_view trimmed = trim_white_space(joined);
            if (!trimmed.empty()) {
                body += trimmed;
                body += "\n\n";
            }
        }
    }
    body += podcast.feed_url;
    body += "\n\n";
    const auto all = counts != nullptr ? counts->all : static_cast<std::int64_t>(podcast.episodes.size());
    // With counts of 12 episodes and 5 played this gives 7. Without counts the loaded episodes are
    // counted one by one, so a podcast whose episodes are not read needs counts.
    const auto unplayed = counts != nullptr ? counts->all - counts->played
                                            : std::count_if(podcast.episodes.begin(), podcast.episodes.end(),
                                                            [](const Episode& episode) { return !episode.is_played; });
    body += i18n::tr(lang, "podcast.summary", {{"n", all}, {"u", unplayed}});
    if (podcast.preferences.speed) {
        body += "\n\n";
        body += i18n::tr(lang, "podcast.speed");
        body += ": ";
        body += settings::speed_text(*podcast.preferences.speed);
        body += "\u00d7";
    }
    // One skip is enough to bring in the line, and then both are written, so the intro stays left
    // of the slash and the outro right of it.
    if (podcast.preferences.intro_skip_ms > 0 || podcast.preferences.outro_skip_ms > 0) {
        body += "\n\n";
        body += i18n::tr(lang, "podcast.skip");
        body += ": ";
        body += feed::format_duration(podcast.preferences.intro_skip_ms);
        body += " / ";
        body += feed::format_duration(podcast.preferences.outro_skip_ms);
    }
    return body;
}

void UiState::select_tree_item(const ListItem& item) {
    // Stored for each kind, None included, so tree_selection follows the tree even when the detail
    // pane does not change.
    tree_selection = item;
    switch (item.kind) {
        case ListItem::Kind::Episode:
            select_episode(item.id);
            return;
        case ListItem::Kind::None:
            return;
        case ListItem::Kind::Podcast:
            break;
    }
    // Both are set before the lookup, so a podcast that is not loaded still becomes the selected
    // one while the pane keeps its text.
    selected_podcast_id = item.id;
    detail_item.value = DetailItem::PodcastItem{item.id};
    // The counts of a podcast not read yet come from the last reload:
    // moving through the tree reads no episodes.
    const Podcast* podcast = ui::find_podcast(podcasts, other_podcasts, item.id);
    if (podcast == nullptr) return;  // not loaded: the pane keeps what it shows
    const auto unread = unread_episodes.find(item.id);
    // Null makes podcast_summary count the podcast's own episodes instead.
    const db::EpisodeCounts* counts = unread != unread_episodes.end() ? &unread->second : nullptr;
    show_description_page(podcast->title, podcast->title, podcast_summary(lang, *podcast, counts));
}

void UiState::show_page(Page page) {
    view().select_page(page);
    follow_page_selection();
}

void UiState::follow_page_selection() {
    const ListItem item = view().page_selection();
    // Both pointers lead into detail_item.value and are good only until it is assigned again, so
    // they are used up before the selection call at the end. At most one of them is set.
    const auto* shown_episode = std::get_if<DetailItem::EpisodeItem>(&detail_item.value);
    const auto* shown_podcast = std::get_if<DetailItem::PodcastItem>(&detail_item.value);
    switch (item.kind) {
        case ListItem::Kind::Episode:
            // Testing selection alone would not do. Choosing a podcast in select_tree_item changes
            // detail_item without assigning selection itself, so an episode can still be selected
            // while the pane describes a podcast; it must then be shown again.
            if (selection && selection->id == item.id && shown_episode != nullptr && shown_episode->id == item.id) {
                return;
            }
            break;
        case ListItem::Kind::Podcast:
            if (shown_podcast != nullptr && shown_podcast->id == item.id) return;
            break;
        case ListItem::Kind::None:
            return;
    }
    if (item.kind == ListItem::Kind::Podcast) {
        select_tree_item(item);
    } else {
        select_episode(item.id);
    }
}

void on_tree_selection(StateCell& cell, const ListItem& item) {
    cell.enter([&](UiState& s) { s.select_tree_item(item); });
}

void on_tree_activated(StateCell& cell, const ListItem& item) {
    if (item.kind != ListItem::Kind::Episode) return;
    cell.enter([&](UiState& s) { s.play_now(item.id); });
}

// Opening a podcast is what brings its episodes up to date, since merely moving onto it in
// select_tree_item reads none.
void on_tree_expanding(StateCell& cell, const ListItem& item) {
    if (item.kind != ListItem::Kind::Podcast) return;
    cell.enter([&](UiState& s) { s.refresh_tree_episodes(item.id); });
}

void on_filter_choice(StateCell& cell, int index) {
    cell.enter([&](UiState& s) {
        // Values from 0 to 4 are taken as they are; others, such as NO_ROW or 5, become 0. The
        // range is tested before the cast, which would turn -1 into 255.
        s.library_filter = index >= 0 && index <= 4 ? static_cast<std::uint8_t>(index) : 0;
        s.fill_library_tree();
    });
}

void on_library_search(StateCell& cell, const std::string& text) {
    cell.enter([&](UiState& s) {
        s.library_search = text;  // as typed; the tree decides what blank means
        s.fill_library_tree();
        // The tree is filled before this point, so the announced count belongs to the new text. A
        // text of blanks alone is announced as a cleared search.
        if (!trim_white_space(text).empty()) {
            s.set_status(StatusField::Announcement,
                         i18n::tr(s.lang, "library.search_results", {{"n", s.view().tree_episode_count()}}));
        } else {
            s.set_status(StatusField::Announcement, s.tr("library.search_cleared"));
        }
    });
}

// ---- Player row ---------------------------------------------------------------

void on_play_button(StateCell& cell) {
    cell.enter([](UiState& s) { s.play(); });
}
void on_pause_button(StateCell& cell) {
    cell.enter([](UiState& s) { s.toggle_pause(); });
}
void on_back_button(StateCell& cell) {
    cell.enter([](UiState& s) { s.seek_relative(-15); });
}
void on_forward_button(StateCell& cell) {
    cell.enter([](UiState& s) { s.seek_relative(30); });
}
void on_previous_button(StateCell& cell) {
    cell.enter([](UiState& s) { s.step_episode(-1); });
}
void on_next_button(StateCell& cell) {
    cell.enter([](UiState& s) { s.step_episode(1); });
}

void on_volume_slider(StateCell& cell, int value) {
    cell.enter([&](UiState& s) {
        // Clamped before it is narrowed: 300 becomes 100 here, while a direct cast to eight bits
        // would give 44.
        const auto percent = static_cast<std::uint8_t>(std::clamp(value, 0, 100));
        if (s.player) s.player->set_volume(percent);
        // The tick stores it, so a drag writes the setting at most once a second.
        s.pending_volume = percent;
    });
}

void on_speed_slider(StateCell& cell, int index) {
    cell.enter([&](UiState& s) {
        // An index outside the steps, NO_ROW included, falls back to speed 1.0 and is announced as
        // such.
        const double speed =
            index >= 0 && static_cast<std::size_t>(index) < settings::SPEED_STEPS.size()
                ? settings::SPEED_STEPS[static_cast<std::size_t>(index)]
                : 1.0;
        if (s.player) s.player->set_speed(std::clamp(static_cast<float>(speed), 0.25f, 4.0f));
        s.set_status(StatusField::Announcement,
                     s.tr("player.speed") + ": " + settings::speed_text(speed) + "\u00d7");
    });
}

// The slider's value is in seconds and seek_to takes milliseconds, so 90 becomes 90000. Negative
// values are raised to 0 before the cast, which would otherwise turn -1 into a huge position.
void on_position_slider(StateCell& cell, int value) {
    cell.enter([&](UiState& s) { s.seek_to(static_cast<std::uint64_t>(std::max(value, 0)) * 1000); });
}

// A player that reports 0 counts as not knowing the duration, so the loaded episode's own value is
// tried next. Only when neither is above zero is there no target.
std::optional<std::uint64_t> end_key_target(const UiState& s) {
    std::int64_t duration = 0;
    if (s.player && s.player->duration_ms() > 0) {
        duration = static_cast<std::int64_t>(s.player->duration_ms());
    } else if (s.current_episode && s.current_episode->duration > 0) {
        duration = s.current_episode->duration;
    }
    if (duration <= 0) return std::nullopt;
    // Compared before subtracting, so no negative number reaches the unsigned cast: 3,600,000
    // gives 3,590,000, while 8,000 gives 0.
    return static_cast<std::uint64_t>(duration < END_MARGIN_MS ? 0 : duration - END_MARGIN_MS);
}

bool on_position_key(StateCell& cell, int key_code) {
    // Unlike the lists, the slider takes the state before it looks at the key,
    // and a busy state passes the key on to the slider.
    bool handled = false;
    cell.enter([&](UiState& s) {
        switch (key_code) {
            case WXK_LEFT: s.seek_by(-5); break;
            case WXK_RIGHT: s.seek_by(5); break;
            case WXK_PAGEDOWN: s.seek_by(-60); break;
            case WXK_PAGEUP: s.seek_by(60); break;
            case WXK_HOME:
                // Home without a loaded episode leaves handled false, so the key goes on to the
                // slider just as End does without a duration.
                if (!s.current_episode) return;
                s.seek_to(0);
                break;
            case WXK_END: {
                const auto target = end_key_target(s);
                if (!target) return;
                s.seek_to(*target);
                break;
            }
            default: return;
        }
        // Only the cases that break arrive here; each return above leaves the answer false. When
        // enter drops the call, the lambda does not run and the answer is false too.
        handled = true;
    });
    return handled;
}

}  // namespace tidelark::ui
