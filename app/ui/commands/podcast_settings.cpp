// The podcast-settings command: the dialog over a copy of the podcast's
// preferences; OK stores them, updates the window's copy and lets the
// automatic downloads follow the new rules. Cancel changes nothing.

#include "app/ui/dialogs/podcast_settings.h"
#include "app/ui/state/ui_state.h"
#include "core/library/podcasts.h"

namespace tidelark::ui {

void UiState::show_podcast_settings() {
    const auto id = selected_podcast();
    if (!id) return;
    const auto podcast = find_podcast(*id);
    if (!podcast) return;

    const auto chosen = dialogs().podcast_settings(podcast_settings_form(lang, *podcast));
    if (!chosen) return;
    const PodcastPreferences preferences = podcast_preferences(*chosen);
    if (auto stored = library::save_podcast_prefs(library, *id, preferences); !stored) {
        announce_error(stored.error());
        return;
    }
    // Only the subscribed podcasts' copies are updated; another known
    // podcast follows with the next reload.
    for (Podcast& known : podcasts) {
        if (known.id == id) known.preferences = preferences;
    }
    run_auto_downloads();
    set_status(StatusField::Announcement, tr("podcast.settings") + " \u2713");
}

}  // namespace tidelark::ui
