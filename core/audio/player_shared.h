#pragma once
// The playback state of one source, shared by the UI thread and the source
// that runs on the audio output's producer thread. Every field is an atomic
// except the span list, which is an immutable shared list swapped whole under
// a mutex that the source only ever tries.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "core/loudness/analysis.h"

namespace tidelark {

namespace audio {

inline constexpr float SPEED_MIN = 0.25f;
inline constexpr float SPEED_MAX = 4.0f;
// No seek request; a target is stored as at most SEEK_NONE - 1.
inline constexpr std::uint64_t SEEK_NONE = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t SEEK_TARGET_MAX = SEEK_NONE - 1;

// clamp(value, SPEED_MIN, SPEED_MAX); NaN gives 1.0.
float clamp_speed(float value);

}  // namespace audio

using SkipSpanList = std::shared_ptr<const std::vector<SkipSpan>>;

struct PlayerShared {
    std::atomic<std::uint64_t> position_frames{0};  // on the source's own, unstretched timeline
    std::atomic<std::uint64_t> duration_ms{0};      // 0: the decoder reported none
    std::atomic<std::uint64_t> seek_request_ms{audio::SEEK_NONE};
    std::mutex skip_spans_mutex;  // guards `skip_spans`
    SkipSpanList skip_spans = std::make_shared<const std::vector<SkipSpan>>();
    std::atomic<std::uint64_t> skip_generation{0};  // grows on every new span list and every start
    std::atomic<float> speed{1.0f};
    std::atomic<std::uint32_t> sample_rate{44100};
    std::atomic<float> gain{1.0f};

    // position_frames · 1000 / max(sample_rate, 1).
    std::uint64_t position_ms() const;
    // The position reads as the target at once; the source seeks at its next refill.
    void request_seek(std::uint64_t target_ms);
    // Stores the speed clamped to SPEED_MIN..SPEED_MAX.
    void set_speed(float value);
    // Replaces the span list whole (waiting for the lock) and advances the generation.
    void replace_skip_spans(SkipSpanList spans);
};

}  // namespace tidelark
