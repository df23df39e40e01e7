#pragma once
// The queue, inbox and playback-order operations the window's commands call.
// The queue's head is the episode the player plays; the window passes the
// episode loaded in the player as `current` where an operation needs it, and
// every operation that can change the head answers with what the window must
// do with the player next (`HeadAction`).
//
// None of them opens a transaction around its steps: each database write
// commits on its own, so a failing later step leaves the earlier ones done.
// Runs on the UI thread against the library's connection; nothing is logged.

#include <cstdint>
#include <optional>
#include <variant>

#include "core/error.h"
#include "core/library/library.h"
#include "core/library/records.h"

namespace tidelark {

// What the window must do with the player after a queue change.
struct HeadAction {
    // Nothing.
    struct Keep {
        bool operator==(const Keep&) const = default;
    };
    // Start this episode, the new queue head.
    struct Play {
        std::int64_t episode_id = 0;
        bool operator==(const Play&) const = default;
    };
    // The queue is empty: stop, forget the current episode, announce "queue.empty".
    struct Empty {
        bool operator==(const Empty&) const = default;
    };
    // Made only by the window (play-now on the current episode); never returned here.
    struct TogglePause {
        bool operator==(const TogglePause&) const = default;
    };
    // The new head cannot start: offline and no local file. Stop and
    // announce "queue.offline_blocked".
    struct OfflineBlocked {
        std::int64_t episode_id = 0;
        bool operator==(const OfflineBlocked&) const = default;
    };

    std::variant<Keep, Play, Empty, TogglePause, OfflineBlocked> value;
    bool operator==(const HeadAction&) const = default;
};

// An episode as stored after an operation, with the player's next step
// (`Keep` unless the operation changed the head).
struct EpisodeUpdate {
    Episode episode;
    HeadAction head_action;
    bool operator==(const EpisodeUpdate&) const = default;
};

// Where an entry went after a move to a position (1-based).
struct QueueMoveTo {
    std::uint32_t position = 0;
    std::uint32_t length = 0;
    HeadAction head_action;
    bool operator==(const QueueMoveTo&) const = default;
};

// Where an entry stands in the queue.
struct QueuePosition {
    bool queued = false;
    std::optional<std::uint32_t> position;  // 1-based, when queued
    std::uint32_t length = 0;
    bool operator==(const QueuePosition&) const = default;
};

// The target position of the move-to-bottom command.
inline constexpr std::uint32_t QUEUE_POSITION_END = 4'294'967'295U;

namespace library {

// The queue-head check: Keep without a current episode; Empty with an empty
// queue; Keep when the head is current; otherwise Play the head, or
// OfflineBlocked when offline and the head has no local file (a failing
// file lookup counts as found).
Result<HeadAction> queue_head_action(Library& lib, std::optional<std::int64_t> current);

// Moves the entry one place up (step < 0) or down (step > 0). No entry other
// than the current one moves in front of a current head. Absent when nothing
// moved (not queued, already at the end, or held behind the head).
Result<std::optional<HeadAction>> queue_move(Library& lib, std::int64_t episode_id, std::int32_t step,
                                             std::optional<std::int64_t> current);
// Moves the entry to the 1-based `target` (0 counts as 1, beyond the end is the
// end, never in front of a current head that is another episode). Absent
// when the episode is not queued; the head check runs also when nothing moved.
Result<std::optional<QueueMoveTo>> queue_move_to(Library& lib, std::int64_t episode_id, std::uint32_t target,
                                                 std::optional<std::int64_t> current);
Result<QueuePosition> queue_position(Library& lib, std::int64_t episode_id);
// The entry right behind the episode; absent when there is none or it is not queued.
Result<std::optional<std::int64_t>> queue_neighbour(Library& lib, std::optional<std::int64_t> episode_id);
// Takes the episode out of the queue (queued or not), applies the download
// policy (the episodes whose downloads it deleted are appended to
// `deleted_downloads` when given), then the head check.
Result<HeadAction> remove_from_queue(Library& lib, std::int64_t episode_id, std::optional<std::int64_t> current,
                                     std::vector<std::int64_t>* deleted_downloads = nullptr);
// Puts the episode right behind the head (at the front into an empty queue or
// when it is the head), marks it for automatic download, then the head check.
Result<HeadAction> play_next(Library& lib, std::int64_t episode_id, std::optional<std::int64_t> current);
// The play-now step: the episode to the front, marked for automatic download,
// stored as the resume point; Play it, or OfflineBlocked when offline without
// a local file. Fails with "Episode {id} nicht gefunden" for a missing row.
Result<HeadAction> queue_add(Library& lib, std::int64_t episode_id);
// The next-episode step: the current episode goes onto the history and out
// of the queue (not marked played, its position kept) and the entry behind
// it becomes the head and the resume point. Keep when there is no next entry.
Result<HeadAction> skip_to_adjacent(Library& lib, std::optional<std::int64_t> current);
// Sets the inbox flag (putting an episode into the inbox takes it out of the
// queue), then the head check.
Result<EpisodeUpdate> set_inbox(Library& lib, std::int64_t episode_id, bool in_inbox,
                                std::optional<std::int64_t> current);
// Takes every inbox episode out of the inbox, one write each, committed
// together (the first failure returns, earlier ones stay done). Returns how
// many.
Result<std::int64_t> clear_inbox(Library& lib);

}  // namespace library
}  // namespace tidelark
