#pragma once
// Brings any source to the mixer's channel count and sample rate. Runs on a
// sink's producer thread, never on the device callback.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/audio/source.h"

struct _SDL_AudioStream;

namespace tidelark::audio {

// Maps `frames` frames of `in_channels` to `out_channels`: equal counts are
// copied, mono is spread to every channel, fewer output channels average the
// input channels of the same index modulo the output count, more output
// channels repeat the input channels in turn.
void map_channels(const float* in, std::size_t frames, std::uint16_t in_channels, float* out,
                  std::uint16_t out_channels);

class FormatConverter {
public:
    FormatConverter(Source& source, std::uint16_t out_channels, std::uint32_t out_rate);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    // Fills `out` (a whole number of output frames) with converted samples; fewer only at
    // the end, 0 at the end.
    std::size_t read(std::span<float> out);

private:
    std::size_t read_source_frames(std::size_t frames);
    std::size_t read_mapped(std::span<float> out);
    std::size_t read_resampled(std::span<float> out);

    Source& source_;
    std::uint16_t in_channels_;
    std::uint16_t out_channels_;
    _SDL_AudioStream* stream_ = nullptr;  // only when the rates differ
    std::vector<float> in_;               // source samples, allocated once
    std::vector<float> mapped_;           // in_ at the output channel count
    std::uint32_t in_rate_ = 1;
    std::uint32_t out_rate_ = 1;
    std::uint64_t in_frames_ = 0;   // put into the resampler
    std::uint64_t out_frames_ = 0;  // taken out of it
    bool source_ended_ = false;
};

}  // namespace tidelark::audio
