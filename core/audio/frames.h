#pragma once
// Conversions between milliseconds, nanoseconds and sample frames. Positions
// come from outside (stored positions, skip spans, seek requests), so every
// product saturates at the type's limit instead of wrapping to a small value.

#include <chrono>
#include <cstdint>
#include <limits>

namespace tidelark::audio {

inline constexpr std::uint64_t saturate_u64(unsigned __int128 v) {
    return v > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(v);
}

// ms · rate / 1000, truncating.
inline constexpr std::uint64_t ms_to_frames(std::uint64_t ms, std::uint32_t rate) {
    return saturate_u64(static_cast<unsigned __int128>(ms) * rate / 1000);
}

// frames · 1000 / max(rate, 1), truncating.
inline constexpr std::uint64_t frames_to_ms(std::uint64_t frames, std::uint32_t rate) {
    return saturate_u64(static_cast<unsigned __int128>(frames) * 1000 / (rate == 0 ? 1 : rate));
}

// The frame that contains the instant `position` (negative positions give 0).
inline constexpr std::uint64_t duration_to_frames(std::chrono::nanoseconds position, std::uint32_t rate) {
    if (position.count() <= 0) return 0;
    return saturate_u64(static_cast<unsigned __int128>(position.count()) * rate / 1'000'000'000);
}

// The start time of a frame; saturates at the largest representable duration.
inline constexpr std::chrono::nanoseconds frames_to_duration(std::uint64_t frames, std::uint32_t rate) {
    unsigned __int128 ns = static_cast<unsigned __int128>(frames) * 1'000'000'000 / (rate == 0 ? 1 : rate);
    constexpr auto max_ns = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns > max_ns ? max_ns : ns));
}

// a + b without wrapping.
inline constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace tidelark::audio
