/*
 * Turns the shared state's frame position into milliseconds and back, and keeps speeds and seek
 * targets in range before they are stored.
 */
#include "core/audio/player_shared.h"

#include <algorithm>
#include <cmath>

#include "core/audio/frames.h"

namespace tidelark {

namespace audio {

float clamp_speed(float value) {
    // std::clamp would pass NaN through, as every ordered comparison with it is false.
    if (std::isnan(value)) return 1.0f;
    return std::clamp(value, SPEED_MIN, SPEED_MAX);
}

}  // namespace audio

std::uint64_t PlayerShared::position_ms() const {
    return audio::frames_to_ms(position_frames.load(std::memory_order_relaxed),
                               sample_rate.load(std::memory_order_relaxed));
}

void PlayerShared::request_seek(std::uint64_t target_ms) {
    target_ms = std::min(target_ms, audio::SEEK_TARGET_MAX);
    // At 44100 Hz a target of 1500 ms reads as frame 66150 before the source has moved. A rate of
    // 0 counts as 1.
    position_frames.store(audio::ms_to_frames(target_ms, std::max<std::uint32_t>(sample_rate.load(), 1)),
                          std::memory_order_relaxed);
    seek_request_ms.store(target_ms, std::memory_order_relaxed);
}

void PlayerShared::set_speed(float value) { speed.store(audio::clamp_speed(value), std::memory_order_relaxed); }

void PlayerShared::replace_skip_spans(SkipSpanList spans) {
    if (!spans) spans = std::make_shared<const std::vector<SkipSpan>>();
    {
        std::lock_guard lock(skip_spans_mutex);
        skip_spans.swap(spans);
    }
    skip_generation.fetch_add(1);
    // `spans` now holds the old list; it is released here, outside the lock.
}

}  // namespace tidelark
