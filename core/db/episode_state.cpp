#include "core/db/episode_state.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/db/outbox.h"

namespace tidelark::db {

namespace {

constexpr const char* SELECT_PREVIOUS =
    "SELECT last_position, duration, is_played, is_favorite, in_inbox, last_played FROM episodes WHERE id = ?1";
// The CASE sees the row as it was before this update.
constexpr const char* UPDATE_STATE =
    "UPDATE episodes SET duration = ?1, last_position = ?2, play_count = ?3, last_played = ?4, is_favorite = ?5, "
    "is_played = ?6, downloaded = ?7, download_path = ?8, in_inbox = ?9, sync_dirty = CASE WHEN last_position IS "
    "NOT ?2 OR play_count IS NOT ?3 OR last_played IS NOT ?4 OR is_played IS NOT ?6 THEN 1 ELSE sync_dirty END, "
    "updated_at = CURRENT_TIMESTAMP WHERE id = ?10";
// UPDATE_STATE with every other state column at its stored value: the CASE
// would keep sync_dirty. One row a statement: inside a transaction SQLite
// keeps a copy of every page a statement over several rows changes (to undo
// the statement alone), which for hundreds of episodes costs more than the
// statements.
constexpr const char* UPDATE_INBOX = "UPDATE episodes SET in_inbox = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2";
// What previous_state and episode_ref read, for a JSON array of ids at once.
constexpr const char* SELECT_PREVIOUS_AND_REFS =
    "SELECT e.id, e.last_position, e.duration, e.is_played, e.is_favorite, e.in_inbox, e.last_played, p.feed_url, "
    "e.guid, e.audio_url FROM episodes e LEFT JOIN podcasts p ON p.id = e.podcast_id WHERE e.id IN (SELECT value "
    "FROM json_each(?1))";

// The synchronised state in the six columns from `first` on, in the order
// SELECT_PREVIOUS names them.
Result<EpisodeStatePrev> state_from_row(const Statement& stmt, int first) {
    EpisodeStatePrev prev;
    auto position = stmt.get_i64(first);
    if (!position) return fail(position.error());
    auto duration = stmt.get_i64(first + 1);
    if (!duration) return fail(duration.error());
    auto played = stmt.get_bool(first + 2);
    if (!played) return fail(played.error());
    auto favorite = stmt.get_bool(first + 3);
    if (!favorite) return fail(favorite.error());
    auto inbox = stmt.get_bool(first + 4);
    if (!inbox) return fail(inbox.error());
    auto last_played = stmt.get_opt_text(first + 5);
    if (!last_played) return fail(last_played.error());
    prev.last_position = *position;
    prev.duration = *duration;
    prev.is_played = *played;
    prev.is_favorite = *favorite;
    prev.in_inbox = *inbox;
    prev.last_played = std::move(*last_played);
    return prev;
}

Result<std::optional<EpisodeStatePrev>> previous_state(Db& db, std::int64_t id) {
    auto stmt = db.prepare(SELECT_PREVIOUS);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<EpisodeStatePrev>();
    auto prev = state_from_row(*stmt, 0);
    if (!prev) return fail(prev.error());
    return std::optional<EpisodeStatePrev>(std::move(*prev));
}

}  // namespace

Result<void> put_episode_state(Db& db, const Episode& episode) {
    if (!episode.id) return fail(Error::message("episode has no id"));
    const std::int64_t id = *episode.id;

    // The row and its outbox change commit together (one sync, and no state
    // the server never hears of).
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    auto previous = previous_state(db, id);
    if (!previous) return fail(previous.error());

    {
        auto stmt = db.prepare(UPDATE_STATE);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(episode.duration, episode.last_position, episode.play_count, episode.last_played,
                       episode.is_favorite, episode.is_played, episode.downloaded, episode.download_path,
                       episode.in_inbox, id);
        if (auto r = stmt->run(); !r) return r;
    }

    // Play count and download columns are not synchronised: a write that
    // changes only those leaves the outbox alone.
    if (*previous && **previous == EpisodeStatePrev::of(episode)) return tx->commit();

    auto ref = episode_ref(db, id);
    if (!ref) return fail(ref.error());
    if (!*ref) return tx->commit();
    if (auto r = outbox_episode_state(db, episode, **ref, unix_now_secs(), *previous); !r) return r;
    return tx->commit();
}

Result<void> put_episodes_inbox(Db& db, const std::vector<Episode>& episodes) {
    if (episodes.empty()) return {};
    struct Stored {
        EpisodeStatePrev previous;
        std::optional<EpisodeRef> ref;  // none without a podcast
    };
    std::vector<std::int64_t> ids;
    ids.reserve(episodes.size());
    for (const Episode& episode : episodes) {
        if (!episode.id) return fail(Error::message("episode has no id"));
        ids.push_back(*episode.id);
    }

    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    // Each row as it was before any of the writes.
    std::unordered_map<std::int64_t, Stored> stored;
    {
        auto stmt = db.prepare(SELECT_PREVIOUS_AND_REFS);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(json_id_array(ids));
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            auto id = stmt->get_i64(0);
            if (!id) return fail(id.error());
            auto previous = state_from_row(*stmt, 1);
            if (!previous) return fail(previous.error());
            auto feed_url = stmt->get_opt_text(7);
            if (!feed_url) return fail(feed_url.error());
            std::optional<EpisodeRef> ref;
            if (*feed_url) {
                auto read = episode_ref_from_row(*stmt, 7);
                if (!read) return fail(read.error());
                ref = std::move(*read);
            }
            stored.emplace(*id, Stored{std::move(*previous), std::move(ref)});
        }
    }

    for (const Episode& episode : episodes) {
        auto stmt = db.prepare(UPDATE_INBOX);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(episode.in_inbox, *episode.id);
        if (auto r = stmt->run(); !r) return r;
    }

    // As one write per record would: a record of no row, one that changes no
    // synchronised field, and one of no podcast leave the outbox alone; a
    // record listed twice is written once.
    std::vector<EpisodeStateWrite> writes;
    writes.reserve(episodes.size());
    for (const Episode& episode : episodes) {
        auto it = stored.find(*episode.id);
        if (it == stored.end() || !it->second.ref) continue;
        if (it->second.previous == EpisodeStatePrev::of(episode)) continue;
        writes.push_back(EpisodeStateWrite{&episode, std::move(*it->second.ref), std::move(it->second.previous)});
        stored.erase(it);
    }
    if (auto r = outbox_episode_states(db, writes, unix_now_secs()); !r) return r;
    return tx->commit();
}

}  // namespace tidelark::db
