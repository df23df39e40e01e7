/*
 * Each reordering works on a vector of episode ids read from the database in queue order: a
 * position is computed on that copy, and the new order is written back. Removals and insertions go
 * straight to the database, and the operations that can change the head then compare it with the
 * player's current episode to say what to play. Play-next, play-now and inbox changes group their
 * writes in a transaction and commit before that answer is worked out, while moves and removals
 * have no transaction spanning their steps. A failing step ends the operation with its error, so a
 * caller may get no player action although the queue has already changed.
 */
#include "core/library/queue.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/db/episode_state.h"
#include "core/db/listings.h"
#include "core/db/queue.h"
#include "core/library/downloads.h"
#include "core/library/playback.h"
#include "core/settings/settings.h"

namespace tidelark::library {

namespace {

using Ids = std::vector<std::int64_t>;

Result<Ids> queued_ids(Library& lib) { return db::queue_ids(lib.db); }

// Gives a zero-based index, while the positions reported to callers are this plus one.
std::optional<std::size_t> index_of(const Ids& ids, std::int64_t episode_id) {
    auto it = std::find(ids.begin(), ids.end(), episode_id);
    if (it == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ids.begin());
}

// The lowest index a moved entry may take: nothing but the current episode
// itself goes in front of the head that the player is playing.
std::size_t floor_for(std::int64_t episode_id, std::optional<std::int64_t> current) {
    // With current 1, entry 2 gets floor 1, but entry 1 itself gets 0 and may return to the front.
    // Without a current episode the floor is 0 for any entry.
    return current && *current != episode_id ? 1 : 0;
}

// Play the episode, unless we are offline and it has no local file. A lookup
// that fails counts as found: the player then reports what it cannot open.
HeadAction play_unless_offline(Library& lib, const Episode& episode) {
    const std::int64_t id = episode.id.value_or(0);
    // Online, the disk is not consulted at all, because the episode can be streamed.
    if (!lib.online) {
        auto file = local_file(lib, episode);
        if (file && !*file) return {HeadAction::OfflineBlocked{id}};
    }
    return {HeadAction::Play{id}};
}

}  // namespace

// The missing current episode is tested before the queue is read, so an idle player gets Keep even
// when the queue is empty. With queue [2, 3] and current 1 the answer is Play{2}; with current 2
// it is Keep.
Result<HeadAction> queue_head_action(Library& lib, std::optional<std::int64_t> current) {
    if (!current) return HeadAction{HeadAction::Keep{}};
    auto ids = queued_ids(lib);
    if (!ids) return fail(ids.error());
    if (ids->empty()) return HeadAction{HeadAction::Empty{}};
    if (ids->front() == *current) return HeadAction{HeadAction::Keep{}};
    auto head = episode_or_not_found(lib, ids->front());
    if (!head) return fail(head.error());
    return play_unless_offline(lib, *head);
}

Result<std::optional<HeadAction>> queue_move(Library& lib, std::int64_t episode_id, std::int32_t step,
                                             std::optional<std::int64_t> current) {
    auto ids = queued_ids(lib);
    if (!ids) return fail(ids.error());
    auto at = index_of(*ids, episode_id);
    if (!at) return std::optional<HeadAction>{};
    const std::size_t i = *at;
    // The entry was found, so n is at least 1 and n - 1 below cannot wrap around.
    const std::size_t n = ids->size();
    std::size_t target = i;
    if (step > 0) target = std::min(i + 1, n - 1);
    if (step < 0) target = i > 0 ? i - 1 : 0;
    target = std::max(target, floor_for(episode_id, current));
    // A queue of one entry cannot lift it to index 1.
    target = std::min(target, n - 1);
    if (target == i) return std::optional<HeadAction>{};

    // Target is one place from i here, so a swap is a full move. Moving 1 down in [1, 2, 3] gives
    // [2, 1, 3], and with current 1 the head check then answers Play{2}.
    std::swap((*ids)[i], (*ids)[target]);
    if (auto moved = db::queue_move_positions(lib.db, *ids); !moved) return fail(moved.error());
    auto action = queue_head_action(lib, current);
    if (!action) return fail(action.error());
    return std::optional<HeadAction>{std::move(*action)};
}

Result<std::optional<QueueMoveTo>> queue_move_to(Library& lib, std::int64_t episode_id, std::uint32_t target,
                                                 std::optional<std::int64_t> current) {
    auto ids = queued_ids(lib);
    if (!ids) return fail(ids.error());
    auto at = index_of(*ids, episode_id);
    if (!at) return std::optional<QueueMoveTo>{};
    const std::size_t i = *at;
    const std::size_t n = ids->size();
    // Raising 0 to 1 before subtracting keeps the unsigned value from wrapping to a huge index.
    // QUEUE_POSITION_END passes through as a very large index and is cut to n - 1 below. In [1, 2,
    // 3, 4] with current 1, moving 3 to target 1 gives index 0, which the floor lifts to 1, so the
    // reported position is 2.
    std::size_t t = std::max<std::size_t>(target, 1) - 1;
    t = std::max(t, floor_for(episode_id, current));
    t = std::min(t, n - 1);

    if (t != i) {
        // t is the final index, so it needs no correction after the erase. Moving 1 to the end of
        // [3, 4, 1, 2] leaves [3, 4, 2], and inserting at t = 3, now the end iterator, gives [3,
        // 4, 2, 1].
        ids->erase(ids->begin() + static_cast<std::ptrdiff_t>(i));
        ids->insert(ids->begin() + static_cast<std::ptrdiff_t>(t), episode_id);
        if (auto moved = db::queue_move_positions(lib.db, *ids); !moved) return fail(moved.error());
    }
    auto action = queue_head_action(lib, current);
    if (!action) return fail(action.error());
    return std::optional<QueueMoveTo>{
        QueueMoveTo{static_cast<std::uint32_t>(t + 1), static_cast<std::uint32_t>(n), std::move(*action)}};
}

// An episode that is not queued is a normal answer, not an error: no position, but still the
// queue's length. In [3, 4, 2, 1], episode 2 stands at position 3 of 4.
Result<QueuePosition> queue_position(Library& lib, std::int64_t episode_id) {
    auto ids = queued_ids(lib);
    if (!ids) return fail(ids.error());
    const auto length = static_cast<std::uint32_t>(ids->size());
    if (auto at = index_of(*ids, episode_id)) {
        return QueuePosition{true, static_cast<std::uint32_t>(*at + 1), length};
    }
    return QueuePosition{false, std::nullopt, length};
}

Result<std::optional<std::int64_t>> queue_neighbour(Library& lib, std::optional<std::int64_t> episode_id) {
    if (!episode_id) return std::optional<std::int64_t>{};
    auto ids = queued_ids(lib);
    if (!ids) return fail(ids.error());
    auto at = index_of(*ids, *episode_id);
    // Absence covers both an unknown episode and the last entry; the sum is compared so that the
    // index read below stays in range.
    if (!at || *at + 1 >= ids->size()) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>{(*ids)[*at + 1]};
}

Result<HeadAction> remove_from_queue(Library& lib, std::int64_t episode_id, std::optional<std::int64_t> current,
                                     std::vector<std::int64_t>* deleted_downloads) {
    if (auto removed = db::queue_remove(lib.db, episode_id); !removed) return fail(removed.error());
    // Runs after the removal so that the policy sees the queue without this episode. If it fails,
    // the removal stands and the caller gets the error instead of a head action.
    auto policy = apply_download_policy(lib, unix_now_secs(), std::nullopt);
    if (!policy) return fail(policy.error());
    if (deleted_downloads != nullptr) {
        // Appends, so ids the caller already collected from earlier removals are kept.
        deleted_downloads->insert(deleted_downloads->end(), policy->begin(), policy->end());
    }
    return queue_head_action(lib, current);
}

Result<HeadAction> play_next(Library& lib, std::int64_t episode_id, std::optional<std::int64_t> current) {
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    auto ids = queued_ids(lib);
    if (!ids) return fail(ids.error());
    std::optional<std::int64_t> anchor;
    // The anchor is the entry to insert behind. It stays absent when the queue is empty or the
    // episode is already the head, since an entry cannot be placed behind itself; the episode then
    // goes to the front. Inserting 4 into [1, 3] uses anchor 1 and gives [1, 4, 3].
    if (!ids->empty() && ids->front() != episode_id) anchor = ids->front();
    if (auto inserted = db::queue_insert_at(lib.db, episode_id, anchor); !inserted) return fail(inserted.error());
    if (auto pending = set_auto_download_pending(lib, episode_id); !pending) return fail(pending.error());
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    return queue_head_action(lib, current);
}

// Takes no current episode and skips the head comparison: the episode was just put at the front
// and is to be started even if it was already there.
Result<HeadAction> queue_add(Library& lib, std::int64_t episode_id) {
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    if (auto pushed = db::queue_push_front(lib.db, episode_id); !pushed) return fail(pushed.error());
    if (auto pending = set_auto_download_pending(lib, episode_id); !pending) return fail(pending.error());
    if (auto resume = settings::set_last_episode_id(lib.db, episode_id); !resume) return fail(resume.error());
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    return play_unless_offline(lib, *episode);
}

Result<HeadAction> skip_to_adjacent(Library& lib, std::optional<std::int64_t> current) {
    if (!current) return HeadAction{HeadAction::Keep{}};
    // The neighbour must be looked up before the removal, because afterwards the current episode
    // has no place in the queue to count from. For [1, 2, 3] with current 1, this finds 2, history
    // receives 1, the queue becomes [2, 3], and the result is Play{2} with 2 as resume point.
    auto next = queue_neighbour(lib, current);
    if (!next) return fail(next.error());
    // The last entry is left queued and no history is recorded, so skipping at the end changes
    // nothing.
    if (!*next) return HeadAction{HeadAction::Keep{}};
    push_history(lib, current);
    auto action = remove_from_queue(lib, *current, current);
    if (!action) return fail(action.error());
    if (auto resume = settings::set_last_episode_id(lib.db, **next); !resume) return fail(resume.error());
    return action;
}

Result<EpisodeUpdate> set_inbox(Library& lib, std::int64_t episode_id, bool in_inbox,
                                std::optional<std::int64_t> current) {
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    // Read inside the transaction, so the state written back is based on the row as it stands
    // there.
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    episode->in_inbox = in_inbox;
    if (auto written = db::put_episode_state(lib.db, *episode); !written) return fail(written.error());
    // Queue and inbox exclude each other.
    if (in_inbox) {
        if (auto removed = db::queue_remove(lib.db, episode_id); !removed) return fail(removed.error());
    }
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    // Runs after the commit for both flag values. Sending the playing head 1 of [1, 2] to the
    // inbox leaves [2] and answers Play{2}; clearing the flag does not queue the episode.
    auto action = queue_head_action(lib, current);
    if (!action) return fail(action.error());
    return EpisodeUpdate{std::move(*episode), std::move(*action)};
}

Result<std::int64_t> clear_inbox(Library& lib) {
    // One commit, and the inbox marks written as one batch. The records are
    // read inside the transaction, so each is its row as stored and only the
    // inbox mark needs writing.
    {
        auto tx = db::Transaction::begin(lib.db);
        if (!tx) return fail(tx.error());
        // Only state columns are written: the descriptions are not read.
        auto inbox = db::inbox(lib.db, db::EpisodeDetail::WithoutDescription);
        if (!inbox) return fail(inbox.error());
        for (auto& episode : *inbox) episode.in_inbox = false;
        // A failed batch falls through with its error dropped, since the second pass finds the
        // cause itself. Leaving the block ends this transaction before the next one begins.
        if (db::put_episodes_inbox(lib.db, *inbox)) {
            if (auto committed = tx->commit(); !committed) return fail(committed.error());
            return static_cast<std::int64_t>(inbox->size());
        }
    }
    // Some episode cannot be written (the batch was rolled back): one write
    // each, so that the episodes before the failing one still leave the inbox
    // and the failure names its cause.
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    auto inbox = db::inbox(lib.db, db::EpisodeDetail::WithoutDescription);
    if (!inbox) return fail(inbox.error());
    for (auto& episode : *inbox) {
        episode.in_inbox = false;
        // Committing before returning is what keeps the earlier marks. If the inbox lists 4, 3, 2,
        // 1 and 2 is refused, 4 and 3 are out while 2 and 1 remain. The write's error is returned
        // whatever that commit yields.
        if (auto written = db::put_episodes_inbox(lib.db, {episode}); !written) {
            (void)tx->commit();
            return fail(written.error());
        }
    }
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    return static_cast<std::int64_t>(inbox->size());
}

}  // namespace tidelark::library
