/*
 * Converts between a podcast's stored preferences and the control values of its settings dialog.
 * podcast_settings_form collects the texts and item lists and turns the preferences into indexes
 * and slider positions; podcast_preferences goes the other way from the values alone. The two
 * share no state, but both rely on the same numbering, so a change to an item list or its order
 * has to be made on both sides.
 */
#include "app/ui/dialogs/podcast_settings.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "app/i18n/i18n.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

namespace {

LabelledChoice labelled_choice(std::uint8_t lang, std::string_view label_key, std::string_view name_key,
                               std::initializer_list<std::string_view> item_keys) {
    LabelledChoice choice{i18n::tr(lang, label_key), i18n::tr(lang, name_key), {}};
    for (const std::string_view key : item_keys) choice.items.push_back(i18n::tr(lang, key));
    return choice;
}

// The index when it is one of `count` entries, else 0 (the first entry).
int index_or_first(int index, int count) { return index >= 0 && index < count ? index : 0; }

}  // namespace

SkipPosition skip_position(std::int64_t ms) {
    // Negative values go first, because % would give negative seconds for them. The divisions then
    // drop the milliseconds: 90'500 gives 1 minute and 90 % 60 = 30 seconds.
    const std::int64_t m = std::max<std::int64_t>(ms, 0);
    // A stored value beyond the sliders' reach shows as 10:59 at most; the
    // clamp on the way back makes that 10 minutes.
    return {.minutes = static_cast<int>(std::min<std::int64_t>(m / 60'000, 10)),
            .seconds = static_cast<int>((m / 1000) % 60)};
}

std::int64_t skip_ms(SkipPosition position) {
    // Widening the minutes first keeps the whole calculation in 64 bits. 10:59 gives 659'000,
    // which the clamp cuts to 600'000.
    const std::int64_t ms = (std::int64_t{position.minutes} * 60 + position.seconds) * 1000;
    return std::clamp<std::int64_t>(ms, 0, MAX_SKIP_MS);
}

std::string speed_choice_item(double speed) { return fmt::format("{}\u00d7", speed); }

PodcastSettingsForm podcast_settings_form(std::uint8_t lang, const Podcast& podcast) {
    PodcastSettingsForm form;
    form.lang = lang;
    form.title = podcast.title + " \u2013 " + i18n::tr(lang, "podcast.settings");
    form.speed = labelled_choice(lang, "podcast.speed", "podcast.speed", {"podcast.speed_global"});
    for (const double step : settings::SPEED_STEPS) form.speed.items.push_back(speed_choice_item(step));
    // In this list and the next two, an item's place is the numeric value of its enumerator: the
    // initial values cast the enum to the index and podcast_preferences casts it back. Reordering
    // the items alone would store a different choice from the one shown.
    form.target = labelled_choice(lang, "podcast.new_target", "podcast.new_target",
                                  {"podcast.target_inbox", "podcast.target_queue_front", "podcast.target_queue_end"});
    form.download = labelled_choice(lang, "podcast.auto_download", "podcast.download_when",
                                    {"podcast.download_never", "podcast.download_new_episode",
                                     "podcast.download_queue_added", "podcast.download_both"});
    form.keep = labelled_choice(lang, "podcast.download_keep", "podcast.download_keep",
                                {"podcast.keep_unlimited", "podcast.keep_last_3", "podcast.keep_last_5",
                                 "podcast.keep_queue_only"});
    form.notify = i18n::tr(lang, "podcast.notify_new_episodes");
    form.ok = i18n::tr(lang, "ok");
    form.cancel = i18n::tr(lang, "cancel");

    const PodcastPreferences& prefs = podcast.preferences;
    // An unset speed opens at entry 0; a set one is shifted by 1 to make room for that entry, so
    // 2.5 at step index 15 opens at 16.
    form.initial = {
        .speed = prefs.speed ? 1 + settings::speed_index(*prefs.speed) : 0,
        .target = static_cast<int>(prefs.new_episode_target),
        .download = static_cast<int>(prefs.auto_download),
        .keep = static_cast<int>(prefs.download_retention),
        .notify = prefs.notify_new_episodes,
        .intro = skip_position(prefs.intro_skip_ms),
        .outro = skip_position(prefs.outro_skip_ms),
    };
    return form;
}

PodcastPreferences podcast_preferences(const PodcastSettingsValues& values) {
    PodcastPreferences prefs;
    const int steps = static_cast<int>(settings::SPEED_STEPS.size());
    // 0 and indexes outside the list leave the speed unset, which means the global speed. Index 1
    // is the first step, 1.0, and is stored as a speed of its own.
    if (values.speed >= 1 && values.speed <= steps) {
        prefs.speed = settings::SPEED_STEPS[static_cast<std::size_t>(values.speed - 1)];
    }
    // The counts 3, 4 and 4 are the lengths of the item lists in podcast_settings_form. They must
    // grow with those lists, or a newly added last entry would be stored as the first one.
    prefs.new_episode_target = static_cast<NewEpisodeTarget::Value>(index_or_first(values.target, 3));
    prefs.auto_download = static_cast<AutoDownload::Value>(index_or_first(values.download, 4));
    prefs.download_retention = static_cast<DownloadRetention::Value>(index_or_first(values.keep, 4));
    prefs.notify_new_episodes = values.notify;
    prefs.intro_skip_ms = skip_ms(values.intro);
    prefs.outro_skip_ms = skip_ms(values.outro);
    return prefs;
}

}  // namespace tidelark::ui
