#pragma once
// Applying what a sync run brought back: renewed tokens, a refused account,
// the changes pulled from the server, the cursor, the acknowledged outbox rows
// and the pending local changes on top. A pulled change whose podcast or
// episode is not in the library yet waits in `sync_deferred` and is tried
// again after later feed refreshes, for at most 30 days.
//
// Applying never writes outbox rows: `record_changes` is off for the duration
// of each call and gets its previous value back on every path. Each change is
// applied inside a savepoint of its own, so that an applier that fails half
// way leaves nothing of it behind before the change is deferred.
//
// This device's own acknowledged changes are kept (setting
// `server_acked_changes`) with the revision of the push that took them until
// a pull has passed it: a pulled change of the same thing at or below that
// revision is older than ours and is left out, also when the pull of the run
// that pushed failed and a later run pulls it. When the server's revision is
// below the cursor (`SyncOutcome::history_lost`), the cursor and the bootstrap
// start over; pending changes stay.
//
// Runs on the UI thread on the library's connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/library.h"
#include "core/library/records.h"
#include "core/server/sync_outcome.h"
#include "core/server/sync_protocol.h"

namespace tidelark {

// One row of `sync_deferred` as read.
struct DeferredChange {
    std::string entity;
    std::string entity_key;
    std::string payload;  // empty when the column is NULL

    bool operator==(const DeferredChange&) const = default;
};

// What applying a list of changes did.
struct ApplyReport {
    std::vector<std::string> warnings;
    std::uint64_t deferred = 0;
    std::uint64_t subscribed = 0;
    std::uint64_t unsubscribed = 0;
    std::uint64_t episode_states = 0;
    std::uint64_t queue = 0;
    std::uint64_t prefs = 0;
    // False when a change could neither be applied nor deferred.
    bool complete = true;

    bool operator==(const ApplyReport&) const = default;
};

// What applying a sync run's outcome did, for the job-result handler.
struct SyncApplied {
    std::vector<std::string> warnings;  // the run's, then those of applying
    std::uint64_t subscribed = 0;
    std::uint64_t unsubscribed = 0;
    std::uint64_t episode_states = 0;
    std::uint64_t queue = 0;
    std::uint64_t prefs = 0;
    std::uint64_t pushed = 0;
    std::uint64_t pending = 0;  // outbox rows left afterwards
    std::uint64_t pulled = 0;
    std::uint64_t deferred = 0;
    std::uint64_t rejected = 0;
    bool auth_lost = false;
    bool more = false;  // the run's last page said the server holds further changes
    // The account did not hold this library's history: the cursor went back
    // to the beginning and the whole library is queued again by the next run.
    bool restarted = false;

    bool operator==(const SyncApplied&) const = default;
};

// A deferred change older than this (seconds) is dropped after a refresh.
inline constexpr std::int64_t DEFERRED_MAX_AGE_SECS = 2'592'000;

namespace db {

// Every deferred change, oldest first.
Result<std::vector<DeferredChange>> deferred_changes(Db& db);

}  // namespace db

namespace library {

// Applies a sync run's outcome for `account_id`, stopping at the first
// failing step (see the header comment for the order).
Result<SyncApplied> apply_push_result(Library& lib, std::string_view account_id, const SyncOutcome& outcome);

// Applies the changes in order in one transaction (joining an open one). A
// change whose applier fails becomes a warning and is deferred; the queue is
// re-sorted by key when a queue change was among them.
Result<ApplyReport> apply_changes(Library& lib, const std::vector<Change>& changes);

// Tries every deferred change again, oldest first; applied and unreadable
// rows are deleted, rows deferred again stay with their first `stored_at`.
Result<ApplyReport> replay_deferred(Library& lib);

// Stores the change in `sync_deferred` under its entity key, replacing the
// payload of an earlier one of the same thing and keeping its `stored_at`.
Result<void> defer_change(Library& lib, const Change& change);

// The episode a reference names: podcast by exact feed address, then the
// episode by non-empty guid, else by audio address.
Result<std::optional<Episode>> find_episode_by_ref(Library& lib, const EpisodeRef& episode_ref);

// The appliers of one change each; they update `report` and defer the change
// themselves when its podcast or episode is missing.
Result<void> apply_subscription(Library& lib, const Subscription& change, ApplyReport& report);
Result<void> apply_episode_state(Library& lib, const EpisodeState& change, ApplyReport& report);
Result<void> apply_queue_entry(Library& lib, const QueueEntry& change, ApplyReport& report);
Result<void> apply_podcast_prefs(Library& lib, const PodcastPrefs& change, ApplyReport& report);

// Rewrites the queue order by sort key (entries without key last, ties by
// episode id). A failed rewrite is a warning and changes nothing; a failed
// read of the order is the error.
Result<void> resort_queue(Library& lib, ApplyReport& report);

}  // namespace library
}  // namespace tidelark
