/*
 * Turns a loudness analysis and the two audio settings into what the player applies. The stored
 * and the interim path read the settings and end in the same rule, so both kinds of analysis are
 * treated alike.
 */
#include "core/library/audio_effects.h"

#include <algorithm>
#include <cmath>

#include "core/db/analysis.h"
#include "core/settings/settings.h"

namespace tidelark::library {

Result<AudioSettings> audio_settings(Library& lib) {
    auto skip = settings::skip_silence(lib.db);
    if (!skip) return fail(skip.error());
    auto normalize = settings::normalize_loudness(lib.db);
    if (!normalize) return fail(normalize.error());
    return AudioSettings{*skip, *normalize};
}

AudioEffects audio_effects(const AudioSettings& settings, const EpisodeAnalysis& analysis) {
    AudioEffects effects;
    // The peak only decides whether there is a gain; its value does not enter the formula.
    if (settings.normalize_loudness && std::isfinite(analysis.loudness_lufs) && std::isfinite(analysis.peak_dbtp)) {
        // Capped at 0 dB so that quiet episodes are not raised: -14 LUFS gives -4 dB and a gain of
        // about 0.631, while -23 LUFS gives +5, cut to 0, and a gain of 1.
        float db = std::min(TARGET_LOUDNESS_LUFS - analysis.loudness_lufs, 0.0f);
        effects.gain = std::pow(10.0f, db / 20.0f);
    }
    if (settings.skip_silence) effects.spans = loudness::skip_spans(analysis.silences);
    return effects;
}

Result<AudioEffects> audio_effects_from_interim(Library& lib, const EpisodeAnalysis& analysis) {
    auto settings = audio_settings(lib);
    if (!settings) return fail(settings.error());
    return audio_effects(*settings, analysis);
}

Result<AudioEffects> audio_effects_for_episode(Library& lib, std::int64_t episode_id) {
    auto settings = audio_settings(lib);
    if (!settings) return fail(settings.error());
    if (!settings->skip_silence && !settings->normalize_loudness) return AudioEffects{};
    auto analysis = db::episode_analysis(lib.db, episode_id);
    if (!analysis) return fail(analysis.error());
    if (!*analysis) return AudioEffects{};
    // The settings are read again here, as for an interim analysis.
    return audio_effects_from_interim(lib, **analysis);
}

}  // namespace tidelark::library
