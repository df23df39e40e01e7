#pragma once
// The sync outbox: local changes to synchronised things that the server has
// not yet acknowledged. Four kinds of thing are synchronised (a subscription,
// an episode's state, a queue entry, a podcast's preferences); each has at
// most one row, named by its entity and entity key, holding its latest state
// as a `Change` in JSON. Every write takes the next number of the global
// sequence (`sync_seq`), so reading by `seq` gives the changes in the order
// they were last made. The server's acknowledgement names a row by entity,
// key and `seq`: a row written again after it was read has a new `seq` and
// survives that acknowledgement.
//
// Writers, for the modules that change synchronised things (call them in the
// same transaction as the change itself):
//   subscription changed          -> outbox_subscription
//   podcast preferences written   -> outbox_podcast_prefs
//   queue entry got a sort key    -> outbox_queue_entry
//   episode left the queue        -> outbox_queue_delete
//   episode state written         -> outbox_episode_state (with the state read
//                                    before the write, see EpisodeStatePrev)
// While `Db::record_changes` is false (pulled or deferred changes are being
// applied) every writer returns success at once: no row, no payload built.
//
// All operations run on the UI thread on the library's connection, return
// success or the library error, and log nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/records.h"
#include "core/server/sync_outcome.h"
#include "core/server/sync_protocol.h"

namespace tidelark::db {

// The entity names: the "entity" tag of the stored `Change`.
inline constexpr std::string_view ENTITY_SUBSCRIPTION = "subscription";
inline constexpr std::string_view ENTITY_EPISODE_STATE = "episode_state";
inline constexpr std::string_view ENTITY_QUEUE = "queue";
inline constexpr std::string_view ENTITY_PODCAST_PREFS = "podcast_prefs";
// The row operations.
inline constexpr std::string_view OP_UPSERT = "upsert";
inline constexpr std::string_view OP_DELETE = "delete";
// Separates the feed address from the guid or audio address in an episode's key.
inline constexpr char ENTITY_KEY_SEPARATOR = '\x1f';

// The synchronised state of an episode row before a write, as the episode
// state writer read it; `outbox_episode_state` sends only what differs.
struct EpisodeStatePrev {
    std::optional<std::string> last_played;
    std::int64_t last_position = 0;  // milliseconds
    std::int64_t duration = 0;       // milliseconds
    bool is_played = false;
    bool is_favorite = false;
    bool in_inbox = false;

    // The synchronised fields of a record.
    static EpisodeStatePrev of(const Episode& episode);
    bool operator==(const EpisodeStatePrev&) const = default;
};

// Pending counts of the outbox.
struct OutboxStats {
    std::int64_t count = 0;
    std::int64_t newest_changed_at = 0;  // largest changed_at, 0 when empty
    std::int64_t oldest_first_seen = 0;  // smallest first_seen, 0 when empty

    bool operator==(const OutboxStats&) const = default;
};

// ---- Entity keys: never a row id, so that they name the same thing on every device ----

// Feed address, U+001F, then the guid when present (also when empty), else
// the audio address. No trimming, no case folding.
std::string episode_entity_key(const EpisodeRef& episode);

// The cross-device name of an episode (feed address of its podcast, guid,
// audio address); none when no episode has the id.
Result<std::optional<EpisodeRef>> episode_ref(Db& db, std::int64_t episode_id);
// Reads an `EpisodeRef` from columns `first`, `first` + 1 and `first` + 2 of
// the current row (feed_url, guid, audio_url), the order every reference
// query selects them in.
Result<EpisodeRef> episode_ref_from_row(const Statement& stmt, int first = 0);

// ---- Writers ----

// Writes or replaces the row of (entity, key) with the next `seq`, `changed_at`
// now and `first_seen` now for a new row (an existing row keeps its
// `first_seen`). Atomic on its own; joins the caller's transaction when one is
// open. A missing `sync_seq` row is an error.
Result<void> outbox_put(Db& db, std::string_view entity, std::string_view entity_key, std::string_view op,
                        const std::optional<std::string>& payload);

// A subscription (title as given, possibly empty); op "delete" when `deleted`.
Result<void> outbox_subscription(Db& db, std::string_view feed_url, std::string_view title, bool deleted);
// A queue entry with its new sort key, op "upsert".
Result<void> outbox_queue_entry(Db& db, const EpisodeRef& episode, std::string_view sort_key);
// The removal of a queue entry (empty sort key, deleted), op "delete".
Result<void> outbox_queue_delete(Db& db, const EpisodeRef& episode);
// All preferences of a podcast, listing all eight field names in `changed`.
Result<void> outbox_podcast_prefs(Db& db, std::string_view feed_url, const PodcastPreferences& preferences);
// An episode's state as now stored: the fields that differ from `previous`
// (all of them without one), merged into a pending change of the same episode
// so that one row carries every field changed since the last push, each with
// its latest value. `changed_at` is the caller's time in Unix seconds.
Result<void> outbox_episode_state(Db& db, const Episode& episode, const EpisodeRef& episode_ref,
                                  std::int64_t changed_at, const std::optional<EpisodeStatePrev>& previous);

// One episode's state write of a batch, as `outbox_episode_state` takes it.
struct EpisodeStateWrite {
    const Episode* episode = nullptr;
    EpisodeRef ref;
    EpisodeStatePrev previous;
};
// `outbox_episode_state` for each write in turn, with the same rows and
// sequence numbers as one call per write, but the counter read and advanced
// once for the whole batch. Atomic on its own; joins the caller's transaction.
Result<void> outbox_episode_states(Db& db, const std::vector<EpisodeStateWrite>& writes, std::int64_t changed_at);

// ---- The episode-state rule, as pure functions ----

// The change of step one: with no `previous` every field (last_played only
// when the episode has one); otherwise only the fields that differ. When
// nothing differs the full state without last_played. `deleted` false, `rev`
// 0, `changed_at` as given.
EpisodeState episode_state_change(const Episode& episode, const EpisodeRef& episode_ref, std::int64_t changed_at,
                                  const std::optional<EpisodeStatePrev>& previous);
// Fills every field that `fresh` does not carry from `pending` (present or
// absent there); the fields `fresh` carries keep their values.
void merge_episode_state(EpisodeState& fresh, const EpisodeState& pending);

// ---- Readers and acknowledgement ----

// Up to `limit` rows in `seq` order (the order in which they were last written).
Result<std::vector<OutboxRow>> outbox_rows(Db& db, std::int64_t limit);
// Deletes, in list order, each row that matches entity, key and `seq`; a row
// written again since has another `seq` and stays. Runs in a transaction of
// its own when none is open; the first failure ends it (rolling back an own
// transaction). An empty list does nothing.
Result<void> outbox_ack(Db& db, const std::vector<OutboxKey>& keys);

// The number of rows.
Result<std::int64_t> outbox_len(Db& db);
// Count, newest `changed_at` and oldest `first_seen` of the rows.
Result<OutboxStats> outbox_stats(Db& db);

}  // namespace tidelark::db

namespace tidelark::library {

// The entity key of any change: the feed address for subscriptions and
// preferences, `db::episode_entity_key` of its episode otherwise.
std::string change_entity_key(const Change& change);

}  // namespace tidelark::library
