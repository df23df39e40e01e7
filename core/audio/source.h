#pragma once
// What a sink plays: a stream of interleaved 32-bit float samples with a
// fixed channel count and sample rate, pulled by the sink's producer thread.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tidelark::audio {

class Source {
public:
    virtual ~Source() = default;

    virtual std::uint16_t channels() const = 0;
    virtual std::uint32_t sample_rate() const = 0;
    // Fills `out` with the next samples; fewer than out.size() only at the end, 0 at the end.
    virtual std::size_t read(std::span<float> out) = 0;
};

}  // namespace tidelark::audio
