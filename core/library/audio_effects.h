#pragma once
// The audio effects of an episode: a loudness gain and the silences to skip,
// derived from the settings skip_silence and normalize_loudness and from a
// stored or an interim loudness analysis.

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/library/library.h"
#include "core/loudness/loudness.h"

namespace tidelark {

// The loudness that louder episodes are brought down to; quieter ones are not raised.
inline constexpr float TARGET_LOUDNESS_LUFS = -18.0f;

// What the player applies to one episode.
struct AudioEffects {
    float gain = 1.0f;            // linear factor, never above 1.0
    std::vector<SkipSpan> spans;  // in time order

    bool operator==(const AudioEffects&) const = default;
};

struct AudioSettings {
    bool skip_silence = false;
    bool normalize_loudness = false;

    bool operator==(const AudioSettings&) const = default;
};

namespace library {

// The two audio settings, skip_silence then normalize_loudness; each on only
// when stored as exactly "true".
Result<AudioSettings> audio_settings(Library& lib);

// The effects from the episode's stored analysis; gain 1.0 and no spans when
// both settings are off (the analysis is then not read) or none is stored.
Result<AudioEffects> audio_effects_for_episode(Library& lib, std::int64_t episode_id);

// The effects from the interim result of a running measurement.
Result<AudioEffects> audio_effects_from_interim(Library& lib, const EpisodeAnalysis& analysis);

// The rule itself: the gain (only with normalisation on and a finite loudness
// and peak) and the spans (only with skipping on).
AudioEffects audio_effects(const AudioSettings& settings, const EpisodeAnalysis& analysis);

}  // namespace library
}  // namespace tidelark
