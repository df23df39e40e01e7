#pragma once
// The queue and the inbox in the database. The integer `position` is the
// queue's order for every read and move; positions may have gaps and may be
// negative. The `sort_key` column is derived from it for synchronisation only:
// every change of the order ends by re-deriving the keys, and each new key
// writes a queue change to the outbox. Putting an episode into the queue
// clears its inbox flag in the same transaction.
//
// Writers run in a transaction of their own when the connection is in
// autocommit mode ("BEGIN DEFERRED" ... "COMMIT", rolled back on any failure)
// and join an open transaction otherwise, leaving a failure to its owner.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db/db.h"
#include "core/db/listings.h"
#include "core/error.h"
#include "core/library/records.h"

namespace tidelark::db {

// The queued episodes in queue order.
Result<std::vector<Episode>> queue(Db& db, EpisodeDetail detail = EpisodeDetail::Full);
// The queued episode ids in queue order.
Result<std::vector<std::int64_t>> queue_ids(Db& db);
// Puts the episode at the end (largest position + 1; 0 in an empty queue),
// moving it there when it is already queued.
Result<void> queue_push_back(Db& db, std::int64_t episode_id);
// Puts the episode at the front (smallest position − 1; −1 in an empty queue).
Result<void> queue_push_front(Db& db, std::int64_t episode_id);
// Puts the episode right behind `anchor`; at the front when there is no
// anchor, it is not queued or it is the episode itself. Renumbers 0, 1, 2, …
Result<void> queue_insert_at(Db& db, std::int64_t episode_id, std::optional<std::int64_t> anchor);
// Takes the episode out (a queue delete change when it was queued); leaves a
// gap and assigns no keys.
Result<void> queue_remove(Db& db, std::int64_t episode_id);
// Reorders the queue: the queued ids of `order` in that order, then the
// queued ids it leaves out in their present order; ids not queued are dropped.
// Renumbers 0, 1, 2, …
Result<void> queue_move_positions(Db& db, const std::vector<std::int64_t>& order);
// The queued ids in sort-key order, entries without a key last, ties by id.
Result<std::vector<std::int64_t>> queue_ids_by_sort_key(Db& db);

// Makes the sort keys increase in position order, keeping the longest
// increasing run of valid stored keys and giving every other entry a new
// salted key, with one queue change in the outbox per new key. A key that
// would grow beyond its limit fails with "Sortierschlüssel: " and the key
// error's text.
Result<void> assign_queue_sort_keys(Db& db);

}  // namespace tidelark::db
