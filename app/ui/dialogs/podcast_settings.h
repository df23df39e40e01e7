#pragma once
// What the podcast-settings dialog shows and what its OK hands back, without
// the toolkit: the translated texts, the choice items, the initial control
// values from a podcast's preferences, and the preferences read back from the
// controls. The wx dialog (app/ui/window/podcast_settings_dialog.h) only lays
// these out.

#include <cstdint>
#include <string>
#include <vector>

#include "core/library/records.h"

namespace tidelark::ui {

// The longest intro or outro skip: 10 minutes.
inline constexpr std::int64_t MAX_SKIP_MS = 600'000;

// The two sliders of a skip group: minutes 0..10, seconds 0..59.
struct SkipPosition {
    int minutes = 0;
    int seconds = 0;
    bool operator==(const SkipPosition&) const = default;
};

// The sliders for a stored skip; whole seconds, a negative skip as 0.
SkipPosition skip_position(std::int64_t ms);
// The skip the sliders stand for, clamped to 0..MAX_SKIP_MS.
std::int64_t skip_ms(SkipPosition position);

// An item of the speed choice: the shortest decimal form and "×" ("1×", "1.1×").
std::string speed_choice_item(double speed);

// The control values of the dialog; choices by index.
struct PodcastSettingsValues {
    int speed = 0;     // 0: the global speed; k: SPEED_STEPS[k - 1]
    int target = 0;    // NewEpisodeTarget
    int download = 0;  // AutoDownload
    int keep = 0;      // DownloadRetention
    bool notify = true;
    SkipPosition intro;
    SkipPosition outro;
    bool operator==(const PodcastSettingsValues&) const = default;
};

// A caption and the choice below it, named for the screen reader.
struct LabelledChoice {
    std::string label;
    std::string name;
    std::vector<std::string> items;
};

struct PodcastSettingsForm {
    std::uint8_t lang = 0;  // of the skip texts the sliders rewrite
    std::string title;      // "<podcast> – <podcast.settings>"
    LabelledChoice speed;
    LabelledChoice target;
    LabelledChoice download;
    LabelledChoice keep;
    std::string notify;  // the check box's label and name
    std::string intro_heading_key = "podcast.intro_skip";
    std::string outro_heading_key = "podcast.outro_skip";
    std::string ok;
    std::string cancel;
    PodcastSettingsValues initial;
};

// The dialog for the podcast in `lang`.
PodcastSettingsForm podcast_settings_form(std::uint8_t lang, const Podcast& podcast);
// The preferences the controls stand for; an index outside its choice
// (none selected) gives the choice's first entry.
PodcastPreferences podcast_preferences(const PodcastSettingsValues& values);

}  // namespace tidelark::ui
