#pragma once
// The one writer of an episode's state columns (position, duration, play
// count, last played, favourite, played, download, inbox), which also decides
// whether the change goes into the sync outbox.

#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/records.h"

namespace tidelark::db {

// Writes the state columns of `episode` (which must carry an id) and, when a
// synchronised field differs from the stored row, its episode-state change.
// `sync_dirty` becomes 1 when the position, the play count, the last-played
// text or the played flag changes and keeps its value otherwise. The row and
// the change commit together: in a transaction of its own, or inside the
// caller's open one.
Result<void> put_episode_state(Db& db, const Episode& episode);

// put_episode_state for records read from their rows within the caller's
// transaction and changed only in their inbox mark: the same rows and outbox
// changes (in the order given) as one put_episode_state per record, but only
// `in_inbox` (and the time of the change) is written, so the indexes of the
// unchanged state columns are not rewritten; the rows before the writes and
// the episodes' names are read in one query, and the sequence counter is
// taken once for all outbox changes, which for hundreds of episodes is most
// of the time they take.
Result<void> put_episodes_inbox(Db& db, const std::vector<Episode>& episodes);

}  // namespace tidelark::db
