// The sleep timer: stops playback after a number of minutes or at the end of
// the episode. The tick watches the deadline and the episode's end and calls
// sleep_fired; neither mark outlives the program.

#include "app/i18n/i18n.h"
#include "app/ui/state/ui_state.h"

namespace tidelark::ui {

std::string sleep_label(std::uint8_t lang, int minutes) {
    if (minutes == 0) return i18n::tr(lang, "sleep.off");
    if (minutes < 0) return i18n::tr(lang, "sleep.eoe");
    return i18n::tr(lang, "sleep.minutes", {{"n", minutes}});
}

void UiState::set_sleep_timer(std::optional<int> minutes, bool at_episode_end) {
    // A new choice replaces the previous one whole.
    sleep_at_end = at_episode_end;
    std::string label;
    if (minutes) {
        sleep_deadline = clock().now() + std::chrono::minutes(*minutes);
        label = at_episode_end ? tr("sleep.eoe") : sleep_label(lang, *minutes);
    } else {
        sleep_deadline.reset();
        label = tr(at_episode_end ? "sleep.eoe" : "sleep.off");
    }
    set_status(StatusField::Announcement, i18n::tr(lang, "sleep.armed", {{"label", label}}));
}

void UiState::sleep_fired() {
    // A stream still opening must not start playing after this.
    ++playback_generation;
    opening = false;
    (void)save_position();
    if (player) player->stop();
    completion_pending = false;
    set_status(StatusField::Announcement, tr("sleep.fired"));
}

}  // namespace tidelark::ui
