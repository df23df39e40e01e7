// After a sync, or when the network comes back, the queue and the stored
// positions may have changed behind the player's back: another device played
// something else, reordered the queue or moved on in an episode. The player
// follows the library here. A sounding player starts the new head; a paused
// or stopped one only lets go of its episode, so nothing starts playing on
// its own. A stored position is adopted only while nothing sounds (playback
// writes its own position every tick) and only when it lies at least
// RECONCILE_MIN_JUMP_MS away, so the small drift of a save does not make the
// player jump.

#include <cstdint>
#include <variant>

#include "app/ui/state/ui_state.h"
#include "core/db/reads.h"
#include "core/library/queue.h"
#include "core/log.h"

namespace tidelark::ui {

namespace {

// The smallest difference of positions that is adopted.
constexpr std::uint64_t RECONCILE_MIN_JUMP_MS = 2000;

std::uint64_t distance(std::int64_t stored, std::uint64_t local) {
    const std::uint64_t from = stored < 0 ? 0 : static_cast<std::uint64_t>(stored);
    return from > local ? from - local : local - from;
}

}  // namespace

void UiState::reconcile_queue() {
    auto action = library::queue_head_action(library, current_episode_id());
    if (!action) {
        log::target("tidelark::ui")->warn("Warteschlange konnte nicht abgeglichen werden: {}", action.error().display());
        return;
    }
    const bool new_head = std::holds_alternative<HeadAction::Play>(action->value);
    const bool sounding = player && player->has_sink() && !player->is_paused() && !player->empty();
    if (new_head && !sounding) {
        stop_playback();
        return;
    }
    play_queue_head(*action);
    if (sounding || !player || !current_episode || !current_episode->id) return;

    // The position, for the episode that stays loaded.
    const std::int64_t id = *current_episode->id;
    const std::uint64_t local = player->shared()->position_ms();
    auto stored = db::episode(library.db, id);
    if (!stored) {
        log::target("tidelark::ui")->warn("Abspielposition konnte nicht übernommen werden: {}", stored.error().display());
        return;
    }
    if (!*stored || (*stored)->is_played) return;
    // A negative stored position counts as the start.
    const std::int64_t position = (*stored)->last_position;
    if (distance(position, local) < RECONCILE_MIN_JUMP_MS) return;
    if (player->has_sink()) player->seek_to(position < 0 ? 0 : static_cast<std::uint64_t>(position));
    if (auto fresh = db::episode(library.db, id); fresh && *fresh) {
        current_episode = **fresh;
        replace_item(**fresh);
    }
    update_position_label();
}

}  // namespace tidelark::ui
