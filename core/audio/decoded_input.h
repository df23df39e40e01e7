#pragma once
// The decoded audio the time-stretch source reads: interleaved 32-bit float
// frames with a fixed layout, an optional total duration, and seeking by time.
// The FFmpeg decoder serves it in the program; tests use synthetic buffers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/error.h"

namespace tidelark::audio {

class DecodedInput {
public:
    virtual ~DecodedInput() = default;

    virtual std::uint16_t channels() const = 0;
    virtual std::uint32_t sample_rate() const = 0;
    virtual std::optional<std::chrono::nanoseconds> total_duration() const = 0;
    // Up to out.size() samples (whole frames when out holds one); 0 at the end.
    virtual Result<std::size_t> read(std::span<float> out) = 0;
    // After success the next sample read is the first of the frame at `position`.
    virtual Result<void> seek(std::chrono::nanoseconds position) = 0;
};

}  // namespace tidelark::audio
