// F3 and F4: flip the favourite or played mark of the selected episode and
// speak the new state as one short word. Marking played finishes the episode
// the way the end of playback does (out of the queue, download policy), so
// the player follows the queue afterwards.

#include "app/ui/state/ui_state.h"
#include "core/library/finish.h"

namespace tidelark::ui {

void UiState::toggle_favorite() {
    if (!selection || !selection->id) return;
    auto updated = library::set_favorite(library, *selection->id, !selection->is_favorite);
    if (!updated) {
        announce_error(updated.error());
        return;
    }
    std::string sentence = tr("a11y.favorite");
    if (!updated->is_favorite) sentence += ": " + tr("a11y.no");
    selection = *updated;
    replace_item(*updated);
    refresh_lists_for(*updated->id);
    set_status(StatusField::Announcement, sentence);
}

void UiState::toggle_played() {
    if (!selection || !selection->id) return;
    const std::int64_t id = *selection->id;
    auto updated = library::set_played(library, id, !selection->is_played, current_episode_id());
    if (!updated) {
        announce_error(updated.error());
        return;
    }
    const std::string sentence = tr(updated->episode.is_played ? "a11y.played" : "a11y.unplayed");
    selection = updated->episode;
    replace_item(updated->episode);
    refresh_lists_for(id);
    refresh_queue_list();
    refresh_inbox_list();
    set_status(StatusField::Announcement, sentence);
    play_queue_head(updated->head_action);
}

}  // namespace tidelark::ui
