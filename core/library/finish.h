#pragma once
// Finishing an episode, marking it played, unplayed or favourite, and saving
// the playback position. Each reads the episode and writes its state through
// the one episode-state writer (which decides the outbox change); finishing
// also takes the episode out of the queue, applies the download policy and
// tells the window what to play next. No operation opens a transaction: each
// write commits on its own, so a failing later step leaves earlier ones done.
// Runs on the UI thread against the library's connection; nothing is logged.

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "core/library/library.h"
#include "core/library/queue.h"
#include "core/library/records.h"

namespace tidelark::library {

// Marks the episode played (the first time also out of the inbox, one more
// play, last played now), its position 0; onto the history when it is
// `current`; out of the queue; no longer the resume point; the download policy
// applied; then the queue-head check for `current`.
Result<EpisodeUpdate> finish_episode(Library& lib, std::int64_t episode_id, std::optional<std::int64_t> current);
// played: finish_episode. Unplayed: the played flag and the position cleared
// (play count, last played and inbox kept), the queue untouched, Keep.
Result<EpisodeUpdate> set_played(Library& lib, std::int64_t episode_id, bool played,
                                 std::optional<std::int64_t> current);
Result<Episode> set_favorite(Library& lib, std::int64_t episode_id, bool favorite);

// The position at which an episode of `duration_ms` counts as finished:
// max(duration / 2, duration − outro), the outro counted as 0 when negative.
std::int64_t finish_threshold_ms(std::int64_t duration_ms, std::int64_t outro_skip_ms);

// Stores a position above 0 and a duration above 0 (else the stored one
// stays), with its outbox change, in one transaction (joining an open one);
// when the position reaches the finish threshold of the duration and the
// podcast's outro, the episode is then finished (finish_episode).
Result<EpisodeUpdate> save_position(Library& lib, std::int64_t episode_id, std::int64_t position_ms,
                                    std::int64_t duration_ms, std::optional<std::int64_t> current);

}  // namespace tidelark::library
