#pragma once
// A source of decoded audio: interleaved 32-bit float samples with a fixed
// channel count and sample rate.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"

namespace tidelark::audio {

class SampleSource {
public:
    virtual ~SampleSource() = default;

    virtual std::uint16_t channels() const = 0;
    virtual std::uint32_t sample_rate() const = 0;
    // Fills `out` with up to out.size() interleaved samples (whole frames when out holds at
    // least one frame); 0 means the end of the audio.
    virtual Result<std::size_t> read(std::span<float> out) = 0;
};

}  // namespace tidelark::audio
