// The commands of the queue and inbox pages. While an episode is in the
// player, position one of the queue belongs to it: the library never moves
// another entry in front of it and, after every change, says whether the
// player must switch to a new head (`HeadAction`), which goes on to
// play_queue_head unchanged.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "app/i18n/i18n.h"
#include "app/ui/state/ui_state.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/library/downloads.h"
#include "core/library/queue.h"
#include "core/settings/settings.h"
#include "core/trim.h"

namespace tidelark::ui {

namespace {

std::optional<std::size_t> index_in(const std::vector<std::optional<std::int64_t>>& ids, std::int64_t id) {
    const auto it = std::find(ids.begin(), ids.end(), std::optional<std::int64_t>(id));
    if (it == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ids.begin());
}

// An optional "+" and one or more digits, nothing else, at most 4294967295.
std::optional<std::uint32_t> parse_position(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The episode of the queue row the list shows as selected; none without a
// row or when the row is not among the last refill's rows.
std::optional<std::int64_t> selected_queue_entry(UiState& state) {
    const auto row = state.view().selected_queue_row();
    if (!row || *row >= state.queue_ids.size()) return std::nullopt;
    return state.queue_ids[*row];
}

}  // namespace

void UiState::enqueue_selected(bool play_next) {
    if (!selection || !selection->id) return;
    const std::int64_t id = *selection->id;
    const auto current = current_episode_id();
    Result<HeadAction> action = [&]() -> Result<HeadAction> {
        if (play_next) return library::play_next(library, id, current);
        // One commit for the entry and its download mark.
        auto tx = db::Transaction::begin(library.db);
        if (!tx) return fail(tx.error());
        if (auto pushed = db::queue_push_back(library.db, id); !pushed) return fail(pushed.error());
        if (auto pending = library::set_auto_download_pending(library, id); !pending) return fail(pending.error());
        if (auto committed = tx->commit(); !committed) return fail(committed.error());
        return library::queue_head_action(library, current);
    }();
    if (!action) {
        announce_error(action.error());
        return;
    }
    refresh_queue_list();
    refresh_lists_for(id);
    refresh_inbox_list();
    run_auto_downloads();
    set_status(StatusField::Announcement, tr(play_next ? "episode.play_next" : "episode.add_to_queue"));
    play_queue_head(*action);
}

void UiState::move_queue_entry(std::int32_t direction) {
    const auto entry = selected_queue_entry(*this);
    if (!entry) return;
    const auto current = current_episode_id();
    auto moved = library::queue_move(library, *entry, direction, current);
    if (!moved) {
        announce_error(moved.error());
        return;
    }
    if (*moved) {
        announce_queue_move(*entry);
        play_queue_head(**moved);
        return;
    }
    const bool behind_the_player = direction < 0 && current && *current != *entry &&
                                   queue_ids.size() > 1 && queue_ids[1] == *entry;
    set_status(StatusField::Announcement, tr(behind_the_player ? "queue.head_is_the_player" : "queue.move_end"));
}

void UiState::move_queue_entry_to_end(std::int32_t position) {
    const auto row = view().selected_queue_row();
    const auto entry = selected_queue_entry(*this);
    if (!entry) return;
    const std::uint32_t target = position < 0 ? QUEUE_POSITION_END : static_cast<std::uint32_t>(position);
    auto moved = library::queue_move_to(library, *entry, target, current_episode_id());
    if (!moved) {
        announce_error(moved.error());
        return;
    }
    // Not queued, or already at that place: nothing to say.
    if (!*moved || (*moved)->position == *row + 1) return;
    announce_queue_move(*entry);
    play_queue_head((*moved)->head_action);
}

void UiState::move_queue_entry_to() {
    const auto entry = selected_queue_entry(*this);
    if (!entry) return;
    auto place = library::queue_position(library, *entry);
    if (!place || !place->queued || !place->position) return;
    const std::string message = i18n::tr(lang, "queue.position", {{"i", *place->position}, {"n", place->length}});
    auto answer = dialogs().text_entry(tr("queue.move_to_title"), message, "");
    if (!answer) return;
    const auto number = parse_position(trim_white_space(*answer));
    if (!number) return;
    const std::uint32_t target = *number == 0 ? 1 : std::min(*number, std::max<std::uint32_t>(place->length, 1));
    move_queue_entry_to_end(static_cast<std::int32_t>(std::min<std::uint32_t>(target, INT32_MAX)));
}

void UiState::announce_queue_move(std::int64_t episode_id) {
    refresh_queue_list();
    const std::size_t index = index_in(queue_ids, episode_id).value_or(0);
    view().select_queue_row(index, true);
    auto feedback = settings::queue_move_feedback(library.db);
    const auto mode = feedback ? *feedback : settings::QueueMoveFeedback::Both;
    if (mode == settings::QueueMoveFeedback::Speech || mode == settings::QueueMoveFeedback::Both) {
        set_status(StatusField::Announcement,
                   i18n::tr(lang, "queue.moved_to", {{"i", index + 1}, {"n", queue_ids.size()}}));
    }
}

void UiState::remove_from_queue(std::int64_t episode_id) {
    // Only the exact text "false" skips the question; a failed read asks.
    auto confirm = settings::confirm_queue_delete(library.db);
    const bool ask = !confirm || *confirm;
    if (ask && !dialogs().confirm(tr("app.title"), tr("queue.confirm_remove"))) return;
    const auto index = index_in(queue_ids, episode_id);
    std::vector<std::int64_t> deleted;
    auto action = library::remove_from_queue(library, episode_id, current_episode_id(), &deleted);
    if (!action) {
        announce_error(action.error());
        return;
    }
    // Only what changed is read again: the two lists, the episode's row, and
    // the rows of the episodes whose downloads the policy deleted.
    refresh_queue_list();
    refresh_inbox_list();
    refresh_lists_for(episode_id);
    for (const std::int64_t id : deleted) {
        if (auto episode = db::episode(library.db, id); episode && *episode) replace_item(**episode);
        refresh_lists_for(id);
    }
    if (index && !queue_ids.empty()) view().select_queue_row(std::min(*index, queue_ids.size() - 1), false);
    set_status(StatusField::Announcement, tr("episode.remove_from_queue"));
    play_queue_head(*action);
}

void UiState::remove_from_inbox() {
    if (!selection || !selection->id || !selection->in_inbox) return;
    const std::int64_t id = *selection->id;
    const auto index = index_in(inbox_ids, id);
    auto updated = library::set_inbox(library, id, false, current_episode_id());
    if (!updated) {
        announce_error(updated.error());
        return;
    }
    replace_item(updated->episode);
    refresh_inbox_list();
    refresh_lists_for(id);
    if (index && !inbox_ids.empty()) view().select_inbox_row(std::min(*index, inbox_ids.size() - 1));
    set_status(StatusField::Announcement, tr("episode.remove_from_inbox"));
}

void UiState::clear_inbox() {
    const std::size_t shown = inbox_ids.size();
    if (shown == 0) {
        set_status(StatusField::Announcement, tr("inbox.empty"));
        return;
    }
    if (!dialogs().confirm(tr("app.title"), i18n::tr(lang, "inbox.clear_confirm", {{"n", shown}}))) return;
    auto cleared = library::clear_inbox(library);
    if (!cleared) {
        announce_error(cleared.error());
        return;
    }
    // The inbox mark shows in no tree row: the loaded records take the
    // cleared mark (every unqueued episode had it cleared), and only the
    // inbox list is read again.
    const auto queued = [&](const std::optional<std::int64_t>& id) {
        return std::find(queue_ids.begin(), queue_ids.end(), id) != queue_ids.end();
    };
    for (auto* list : {&podcasts, &other_podcasts}) {
        for (Podcast& podcast : *list) {
            for (Episode& episode : podcast.episodes) {
                if (episode.in_inbox && !queued(episode.id)) episode.in_inbox = false;
            }
        }
    }
    if (selection && selection->in_inbox && !queued(selection->id)) selection->in_inbox = false;
    refresh_inbox_list();
    set_status(StatusField::Announcement, i18n::tr(lang, "inbox.cleared", {{"n", *cleared}}));
}

}  // namespace tidelark::ui
