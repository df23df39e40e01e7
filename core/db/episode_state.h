#pragma once
// The one writer of an episode's state columns (position, duration, play
// count, last played, favourite, played, download, inbox), which also decides
// whether the change goes into the sync outbox.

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

// put_episode_state for a record read from the row within the caller's
// transaction and changed only in its inbox mark: the same row and outbox
// change, but only `in_inbox` (and the time of the change) is written, so
// the indexes of the unchanged state columns are not rewritten, which for
// hundreds of episodes is most of the pages a commit writes.
Result<void> put_episode_inbox(Db& db, const Episode& episode);

}  // namespace tidelark::db
