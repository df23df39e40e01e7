/*
 * Turns local changes into rows of a pending table and hands them out again for sending and
 * acknowledgement. A writer builds a change, put_change turns it into JSON, and outbox_put takes a
 * sequence number and upserts the row in one transaction; the batch writer follows the same path
 * with one reserved block of numbers. Episode states are first merged with the change still
 * pending under the same key, while the other kinds replace their row outright. The readers return
 * rows in sequence order, and outbox_ack deletes those whose number is still the one that was
 * read. Writers do nothing while record_changes is off, but readers and outbox_ack ignore that
 * flag.
 */
#include "core/db/outbox.h"

#include <utility>
#include <variant>

#include "core/clock.h"

namespace tidelark::db {

namespace {

constexpr const char* SELECT_NEXT_SEQ = "SELECT next FROM sync_seq";
// There is no WHERE clause, so the statement relies on sync_seq holding a single row.
constexpr const char* ADVANCE_SEQ = "UPDATE sync_seq SET next = next + ?1";
// Parameter 5 fills both changed_at and first_seen on insert. The update branch leaves first_seen
// out, which is how a rewritten row keeps the time it first became pending. The conflict clause
// needs a unique index or primary key on (entity, entity_key).
constexpr const char* UPSERT_ROW =
    "INSERT INTO sync_outbox (entity, entity_key, op, payload, changed_at, seq, first_seen) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?5) ON CONFLICT(entity, entity_key) DO UPDATE SET "
    "op = excluded.op, payload = excluded.payload, changed_at = excluded.changed_at, seq = excluded.seq";
constexpr const char* SELECT_PENDING_PAYLOAD =
    "SELECT payload FROM sync_outbox WHERE entity = ?1 AND entity_key = ?2";
// The column order is the one episode_ref_from_row reads. The inner join means an episode whose
// podcast row is gone yields no result.
constexpr const char* SELECT_EPISODE_REF =
    "SELECT p.feed_url, e.guid, e.audio_url FROM episodes e JOIN podcasts p ON p.id = e.podcast_id "
    "WHERE e.id = ?1";
constexpr const char* SELECT_ROWS =
    "SELECT entity, entity_key, op, payload, changed_at, seq FROM sync_outbox ORDER BY seq LIMIT ?1";
// Matching on seq as well as the key is what spares a row rewritten after it was read.
constexpr const char* DELETE_ACKED = "DELETE FROM sync_outbox WHERE entity = ?1 AND entity_key = ?2 AND seq = ?3";
constexpr const char* COUNT_ROWS = "SELECT COUNT(*) FROM sync_outbox";
// An aggregate without GROUP BY gives one row even for an empty table, where MAX and MIN are NULL;
// COALESCE turns those into 0.
constexpr const char* ROW_STATS =
    "SELECT COUNT(*), COALESCE(MAX(changed_at), 0), COALESCE(MIN(first_seen), 0) FROM sync_outbox";

// The order in which a change made here names the preference fields it sets.
const std::vector<std::string> ALL_PREFERENCE_FIELDS = {
    "speed", "new_episode_target", "auto_download", "download_retention",
    "intro_skip_ms", "outro_skip_ms", "deleted", "notify_new_episodes"};

// Serialises before any transaction is opened here, so a change that cannot be written as JSON
// uses up no sequence number. The key is taken by value because callers pass a field of the very
// change that is serialised.
Result<void> put_change(Db& db, std::string_view entity, std::string key, std::string_view op,
                        const Change& change) {
    auto json = sync_protocol::serialize_change(change);
    if (!json) return fail(json.error());
    return outbox_put(db, entity, key, op, std::optional<std::string>(std::move(*json)));
}

// The first of `count` consecutive sequence numbers, the counter advanced
// past them.
Result<std::int64_t> take_seq(Db& db, std::int64_t count) {
    // The inner block ends the life of the SELECT statement before the counter is updated. Callers
    // must hold a transaction around this function and the row write that follows.
    std::int64_t seq = 0;
    {
        auto stmt = db.prepare(SELECT_NEXT_SEQ);
        if (!stmt) return fail(stmt.error());
        auto row = stmt->step();
        if (!row) return fail(row.error());
        // A missing counter is reported instead of starting afresh, since a restarted count could
        // repeat numbers already stored in rows.
        if (!*row) return fail(Error::database("Sync-Zähler fehlt: keine Zeile in sync_seq"));
        auto next = stmt->get_i64(0);
        if (!next) return fail(next.error());
        seq = *next;
    }
    auto stmt = db.prepare(ADVANCE_SEQ);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(count);
    if (auto done = stmt->run(); !done) return fail(done.error());
    // With next = 7 and count = 3 the result is 7, the stored counter becomes 10, and the caller
    // may use 7, 8 and 9.
    return seq;
}

Result<void> upsert_row(Db& db, std::string_view entity, std::string_view entity_key, std::string_view op,
                        const std::optional<std::string>& payload, std::int64_t seq) {
    auto stmt = db.prepare(UPSERT_ROW);
    if (!stmt) return fail(stmt.error());
    // The changed_at column gets the clock at the moment of writing. It can differ from the
    // changed_at inside the payload, which for episode states comes from the caller.
    stmt->bind_all(entity, entity_key, op, payload, unix_now_secs(), seq);
    return stmt->run();
}

// The pending episode-state change of `key`, when its row has one that reads.
Result<std::optional<EpisodeState>> pending_episode_state(Db& db, const std::string& key) {
    auto stmt = db.prepare(SELECT_PENDING_PAYLOAD);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(ENTITY_EPISODE_STATE, key);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<EpisodeState>();
    auto payload = stmt->get_opt_text(0);
    // A payload that is not text cannot be a change: treat it like one that
    // does not parse and write the new change unmerged.
    if (!payload || !*payload) return std::optional<EpisodeState>();
    // JSON that does not parse, or that holds another kind of change, counts as nothing pending,
    // so the new change replaces it. Only a failing prepare or step is passed on as an error.
    auto change = sync_protocol::parse_change(**payload);
    if (!change) return std::optional<EpisodeState>();
    if (auto* state = std::get_if<EpisodeState>(&*change)) return std::optional<EpisodeState>(std::move(*state));
    return std::optional<EpisodeState>();
}

// Presence decides, not value: a fresh field holding false or 0 is kept and is not overwritten by
// the pending one.
template <class T>
void take_if_absent(std::optional<T>& fresh, const std::optional<T>& pending) {
    if (!fresh) fresh = pending;
}

}  // namespace

EpisodeStatePrev EpisodeStatePrev::of(const Episode& episode) {
    // The values follow the declaration order of the struct. The last three are all bool, so
    // swapping them would still compile and mix up the flags.
    return {episode.last_played, episode.last_position, episode.duration,
            episode.is_played,   episode.is_favorite,   episode.in_inbox};
}

std::string episode_entity_key(const EpisodeRef& episode) {
    // Feed F with guid G gives F, the separator, G; without a guid the audio address takes the
    // last place. Pending lookups and acknowledgements compare this text exactly, so a changed
    // format would no longer find rows already stored.
    std::string key = episode.feed_url;
    key += ENTITY_KEY_SEPARATOR;
    key += episode.guid ? *episode.guid : episode.audio_url;
    return key;
}

Result<std::optional<EpisodeRef>> episode_ref(Db& db, std::int64_t episode_id) {
    auto stmt = db.prepare(SELECT_EPISODE_REF);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(episode_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // An unknown id is a successful empty result, so callers must tell it apart from an error.
    if (!*row) return std::optional<EpisodeRef>();
    auto ref = episode_ref_from_row(*stmt);
    if (!ref) return fail(ref.error());
    return std::optional<EpisodeRef>(std::move(*ref));
}

// The statement must already stand on a row. The guid is the one column read as optional; its
// absence later makes the audio address part of the key.
Result<EpisodeRef> episode_ref_from_row(const Statement& stmt, int first) {
    auto feed_url = stmt.get_text(first);
    if (!feed_url) return fail(feed_url.error());
    auto guid = stmt.get_opt_text(first + 1);
    if (!guid) return fail(guid.error());
    auto audio_url = stmt.get_text(first + 2);
    if (!audio_url) return fail(audio_url.error());
    return EpisodeRef{std::move(*feed_url), std::move(*guid), std::move(*audio_url)};
}

Result<void> outbox_put(Db& db, std::string_view entity, std::string_view entity_key, std::string_view op,
                        const std::optional<std::string>& payload) {
    if (!db.record_changes) return {};
    // Read, advance and insert belong together: a row must never take a number
    // that the counter hands out again.
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    auto seq = take_seq(db, 1);
    if (!seq) return fail(seq.error());
    // Returning before the commit abandons a transaction opened here, so the advanced counter is
    // undone together with the row.
    if (auto done = upsert_row(db, entity, entity_key, op, payload, *seq); !done) return done;
    return tx->commit();
}

Result<void> outbox_subscription(Db& db, std::string_view feed_url, std::string_view title, bool deleted) {
    if (!db.record_changes) return {};
    Subscription change;
    change.feed_url = std::string(feed_url);
    change.title = std::string(title);
    change.deleted = deleted;
    change.changed_at = unix_now_secs();
    // The deletion is recorded twice, in the payload and as the row's op, and both come from the
    // same flag.
    return put_change(db, ENTITY_SUBSCRIPTION, change.feed_url, deleted ? OP_DELETE : OP_UPSERT, change);
}

Result<void> outbox_queue_entry(Db& db, const EpisodeRef& episode, std::string_view sort_key) {
    if (!db.record_changes) return {};
    QueueEntry change;
    change.episode = episode;
    change.sort_key = std::string(sort_key);
    change.changed_at = unix_now_secs();
    // Uses the same entity and key as outbox_queue_delete, so whichever of the two is written last
    // replaces the other's row.
    return put_change(db, ENTITY_QUEUE, episode_entity_key(episode), OP_UPSERT, change);
}

Result<void> outbox_queue_delete(Db& db, const EpisodeRef& episode) {
    if (!db.record_changes) return {};
    QueueEntry change;
    change.episode = episode;
    change.deleted = true;
    change.changed_at = unix_now_secs();
    // A removal is stored as a row of its own kind rather than by dropping the pending one. An
    // entry added and removed before a push therefore leaves one delete row.
    return put_change(db, ENTITY_QUEUE, episode_entity_key(episode), OP_DELETE, change);
}

Result<void> outbox_podcast_prefs(Db& db, std::string_view feed_url, const PodcastPreferences& preferences) {
    if (!db.record_changes) return {};
    PodcastPrefs change;
    change.feed_url = std::string(feed_url);
    change.speed = preferences.speed;
    change.new_episode_target = std::string(preferences.new_episode_target.word());
    change.auto_download = std::string(preferences.auto_download.word());
    change.download_retention = std::string(preferences.download_retention.word());
    change.intro_skip_ms = preferences.intro_skip_ms;
    change.outro_skip_ms = preferences.outro_skip_ms;
    change.notify_new_episodes = preferences.notify_new_episodes;
    // Every field is named whether or not its value differs from before. Since each write carries
    // the full set, replacing an earlier pending row loses nothing and no merge is needed.
    change.changed = ALL_PREFERENCE_FIELDS;
    change.changed_at = unix_now_secs();
    return put_change(db, ENTITY_PODCAST_PREFS, change.feed_url, OP_UPSERT, change);
}

EpisodeState episode_state_change(const Episode& episode, const EpisodeRef& episode_ref, std::int64_t changed_at,
                                  const std::optional<EpisodeStatePrev>& previous) {
    EpisodeState change;
    change.episode = episode_ref;
    change.changed_at = changed_at;
    // Without an earlier state there is nothing to compare, so the whole state is sent.
    if (!previous) {
        change.position_ms = episode.last_position;
        change.duration_ms = episode.duration;
        change.played = episode.is_played;
        change.favorite = episode.is_favorite;
        change.in_inbox = episode.in_inbox;
        change.last_played = episode.last_played;
        return change;
    }
    // If only the position moved from 0 to 45000, the change carries position_ms = 45000 and
    // leaves the other optional fields empty.
    if (episode.last_position != previous->last_position) change.position_ms = episode.last_position;
    if (episode.duration != previous->duration) change.duration_ms = episode.duration;
    if (episode.is_played != previous->is_played) change.played = episode.is_played;
    if (episode.is_favorite != previous->is_favorite) change.favorite = episode.is_favorite;
    if (episode.in_inbox != previous->in_inbox) change.in_inbox = episode.in_inbox;
    // Clearing last_played is never sent: the change has no way to say "none".
    if (episode.last_played && episode.last_played != previous->last_played) change.last_played = episode.last_played;

    // These tests ask whether a field was set, not whether it is true: a change to played = false
    // is still something to send.
    const bool nothing = !change.position_ms && !change.duration_ms && !change.played && !change.favorite &&
                         !change.in_inbox && !change.last_played;
    // Also reached when the sole difference is a cleared last_played. The full state then goes out
    // without that field.
    if (nothing) {
        change.position_ms = episode.last_position;
        change.duration_ms = episode.duration;
        change.played = episode.is_played;
        change.favorite = episode.is_favorite;
        change.in_inbox = episode.in_inbox;
    }
    return change;
}

// A pending position 30000 with played = true, merged into a fresh position 45000, gives 45000 and
// played = true. The episode, changed_at and other non-optional members of the fresh change are
// left alone.
void merge_episode_state(EpisodeState& fresh, const EpisodeState& pending) {
    take_if_absent(fresh.position_ms, pending.position_ms);
    take_if_absent(fresh.duration_ms, pending.duration_ms);
    take_if_absent(fresh.played, pending.played);
    take_if_absent(fresh.favorite, pending.favorite);
    take_if_absent(fresh.in_inbox, pending.in_inbox);
    take_if_absent(fresh.last_played, pending.last_played);
}

Result<void> outbox_episode_state(Db& db, const Episode& episode, const EpisodeRef& episode_ref,
                                  std::int64_t changed_at, const std::optional<EpisodeStatePrev>& previous) {
    if (!db.record_changes) return {};
    EpisodeState change = episode_state_change(episode, episode_ref, changed_at, previous);
    const std::string key = episode_entity_key(episode_ref);
    // The pending row must be read before put_change, whose upsert overwrites its payload. Without
    // the merge, fields changed by an earlier unsent write would be lost.
    auto pending = pending_episode_state(db, key);
    if (!pending) return fail(pending.error());
    if (*pending) merge_episode_state(change, **pending);
    return put_change(db, ENTITY_EPISODE_STATE, key, OP_UPSERT, change);
}

// Each write must point to a live episode, because the pointer is dereferenced without a check.
Result<void> outbox_episode_states(Db& db, const std::vector<EpisodeStateWrite>& writes, std::int64_t changed_at) {
    if (!db.record_changes || writes.empty()) return {};
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    // Reserves one number per write up front. If next is 7 and there are three writes, they get 7,
    // 8 and 9 and the counter stands at 10.
    auto seq = take_seq(db, static_cast<std::int64_t>(writes.size()));
    if (!seq) return fail(seq.error());
    for (const EpisodeStateWrite& write : writes) {
        EpisodeState change = episode_state_change(*write.episode, write.ref, changed_at, write.previous);
        const std::string key = episode_entity_key(write.ref);
        // Read inside the loop so that a second write of the same episode sees the row of the
        // first and merges with it. That row then ends up with the later number, and the earlier
        // one stays unused.
        auto pending = pending_episode_state(db, key);
        if (!pending) return fail(pending.error());
        if (*pending) merge_episode_state(change, **pending);
        auto json = sync_protocol::serialize_change(change);
        if (!json) return fail(json.error());
        // The number moves on with each upsert, so the rows keep the order of the list. A failure
        // on a later write leaves before the commit and takes the earlier rows of an own
        // transaction with it.
        if (auto done = upsert_row(db, ENTITY_EPISODE_STATE, key, OP_UPSERT, std::optional<std::string>(std::move(*json)),
                                   (*seq)++);
            !done) {
            return done;
        }
    }
    return tx->commit();
}

// A limit of 0 gives an empty list, and SQLite treats a negative one as no limit.
Result<std::vector<OutboxRow>> outbox_rows(Db& db, std::int64_t limit) {
    auto stmt = db.prepare(SELECT_ROWS);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(limit);
    std::vector<OutboxRow> rows;
    for (;;) {
        auto more = stmt->step();
        // An error midway discards the rows gathered so far; the caller gets a full answer or
        // none.
        if (!more) return fail(more.error());
        if (!*more) return rows;
        OutboxRow row;
        auto entity = stmt->get_text(0);
        if (!entity) return fail(entity.error());
        auto key = stmt->get_text(1);
        if (!key) return fail(key.error());
        auto op = stmt->get_text(2);
        if (!op) return fail(op.error());
        // Read as optional because a row may be stored without a payload.
        auto payload = stmt->get_opt_text(3);
        if (!payload) return fail(payload.error());
        auto changed_at = stmt->get_i64(4);
        if (!changed_at) return fail(changed_at.error());
        auto seq = stmt->get_i64(5);
        if (!seq) return fail(seq.error());
        rows.push_back(OutboxRow{std::move(*entity), std::move(*key), std::move(*op), std::move(*payload),
                                 *changed_at, *seq});
    }
}

Result<void> outbox_ack(Db& db, const std::vector<OutboxKey>& keys) {
    if (keys.empty()) return {};
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    for (const auto& key : keys) {
        auto stmt = db.prepare(DELETE_ACKED);
        if (!stmt) return fail(stmt.error());
        // A row sent with seq 7 and rewritten as 12 is not matched by an acknowledgement of 7. The
        // number of deleted rows is not checked, so acknowledging an absent row passes quietly.
        stmt->bind_all(key.entity, key.entity_key, key.seq);
        if (auto done = stmt->run(); !done) return done;
    }
    return tx->commit();
}

Result<std::int64_t> outbox_len(Db& db) {
    auto stmt = db.prepare_uncached(COUNT_ROWS);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::int64_t{0};
    return stmt->get_i64(0);
}

Result<OutboxStats> outbox_stats(Db& db) {
    auto stmt = db.prepare_uncached(ROW_STATS);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    OutboxStats stats;
    // The default members are all 0, the same answer the query gives for an empty table.
    if (!*row) return stats;
    auto count = stmt->get_i64(0);
    if (!count) return fail(count.error());
    auto newest = stmt->get_i64(1);
    if (!newest) return fail(newest.error());
    auto oldest = stmt->get_i64(2);
    if (!oldest) return fail(oldest.error());
    return OutboxStats{*count, *newest, *oldest};
}

}  // namespace tidelark::db

namespace tidelark::library {

std::string change_entity_key(const Change& change) {
    // One overload for each kind of change: adding a kind to the variant without one here stops
    // compilation. The keys must equal those the writers store, or a change could not be matched
    // to its pending row.
    struct Key {
        std::string operator()(const Subscription& c) const { return c.feed_url; }
        std::string operator()(const EpisodeState& c) const { return db::episode_entity_key(c.episode); }
        std::string operator()(const QueueEntry& c) const { return db::episode_entity_key(c.episode); }
        std::string operator()(const PodcastPrefs& c) const { return c.feed_url; }
    };
    return std::visit(Key{}, change);
}

}  // namespace tidelark::library
