#include "core/db/episode_state.h"

#include <optional>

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
// would keep sync_dirty.
constexpr const char* UPDATE_INBOX = "UPDATE episodes SET in_inbox = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2";

Result<std::optional<EpisodeStatePrev>> previous_state(Db& db, std::int64_t id) {
    auto stmt = db.prepare(SELECT_PREVIOUS);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<EpisodeStatePrev>();
    EpisodeStatePrev prev;
    auto position = stmt->get_i64(0);
    if (!position) return fail(position.error());
    auto duration = stmt->get_i64(1);
    if (!duration) return fail(duration.error());
    auto played = stmt->get_bool(2);
    if (!played) return fail(played.error());
    auto favorite = stmt->get_bool(3);
    if (!favorite) return fail(favorite.error());
    auto inbox = stmt->get_bool(4);
    if (!inbox) return fail(inbox.error());
    auto last_played = stmt->get_opt_text(5);
    if (!last_played) return fail(last_played.error());
    prev.last_position = *position;
    prev.duration = *duration;
    prev.is_played = *played;
    prev.is_favorite = *favorite;
    prev.in_inbox = *inbox;
    prev.last_played = std::move(*last_played);
    return std::optional<EpisodeStatePrev>(std::move(prev));
}

enum class Columns { State, InboxOnly };

Result<void> write_state(Db& db, const Episode& episode, Columns columns) {
    if (!episode.id) return fail(Error::message("episode has no id"));
    const std::int64_t id = *episode.id;

    // The row and its outbox change commit together (one sync, and no state
    // the server never hears of).
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    auto previous = previous_state(db, id);
    if (!previous) return fail(previous.error());

    if (columns == Columns::InboxOnly) {
        auto stmt = db.prepare(UPDATE_INBOX);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(episode.in_inbox, id);
        if (auto r = stmt->run(); !r) return r;
    } else {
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

}  // namespace

Result<void> put_episode_state(Db& db, const Episode& episode) { return write_state(db, episode, Columns::State); }

Result<void> put_episode_inbox(Db& db, const Episode& episode) {
    return write_state(db, episode, Columns::InboxOnly);
}

}  // namespace tidelark::db
