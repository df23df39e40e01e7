// The position of the episode in the player, as text and as an
// announcement; the selected discover result.

#include <algorithm>
#include <limits>

#include "app/ui/state/ui_state.h"

namespace tidelark::ui {

// Without a player, its fields keep their defaults. The shared values are loaded one by one, so
// they may stem from slightly different moments during playback.
PlaybackPosition UiState::playback_position() const {
    PlaybackPosition playback;
    playback.has_player = player != nullptr;
    playback.has_episode = current_episode.has_value();
    if (current_episode) playback.episode_duration_ms = current_episode->duration;
    if (player != nullptr) {
        const auto& shared = player->shared();
        playback.position_frames = shared->position_frames.load();
        playback.sample_rate = shared->sample_rate.load();
        const std::uint64_t duration = shared->duration_ms.load();
        // Capping before the cast keeps an oversized unsigned duration from turning negative: 2^63
        // becomes 2^63 - 1.
        playback.player_duration_ms =
            static_cast<std::int64_t>(std::min<std::uint64_t>(duration, std::numeric_limits<std::int64_t>::max()));
    }
    return playback;
}

std::string UiState::position_text() const { return ui::position_text(playback_position()); }

void UiState::announce_position() {
    if (!current_episode) return;
    set_status(StatusField::Announcement, tr("player.position") + ": " + position_text());
}

std::optional<DirectoryFeed> UiState::selected_discover_result() const {
    const auto row = ports.view->discover_selection();
    // The bound is checked because `operator[]` does not check it: with three results, row 2 is
    // the last one copied and row 3 gives none.
    if (!row || *row >= discover_results.size()) return std::nullopt;
    return discover_results[*row];
}

}  // namespace tidelark::ui
