#pragma once
// The audio decoder: probes the container and codec from the bytes of a
// ByteSource (MP3, AAC, ALAC, FLAC, Vorbis, Opus, PCM and ADPCM in MP4, Ogg,
// Matroska, CAF, WAV, FLAC and ADTS), yields interleaved float samples and
// seeks by time to the exact sample (Vorbis in Matroska/WebM: to within half a
// millisecond, the container's resolution). Built on FFmpeg, which only ever sees
// our own I/O: it opens no file and no address of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/audio/byte_source.h"
#include "core/audio/sample_source.h"
#include "core/error.h"

namespace tidelark::audio {

inline constexpr std::uint16_t MAX_CHANNELS = 16;                // more are refused on open
inline constexpr std::size_t DECODER_READ_BUFFER_BYTES = 65536;  // FFmpeg's read buffer

struct DecoderOptions {
    // Cut the silence encoders add at the start and the end. Applies only to an input
    // whose byte length is known (the same input is then also seekable).
    bool gapless = true;
};

class Decoder final : public SampleSource {
public:
    // Opens and probes the input. The byte length is taken with ByteSource::size and a
    // seek back to 0; without a known, non-zero length the input counts as not seekable.
    static Result<std::unique_ptr<Decoder>> open(std::unique_ptr<ByteSource> input, DecoderOptions options = {});
    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    std::uint16_t channels() const override;
    std::uint32_t sample_rate() const override;
    Result<std::size_t> read(std::span<float> out) override;

    // Length of the audio, when the container tells it.
    std::optional<std::uint64_t> total_frames() const;
    std::optional<std::chrono::nanoseconds> total_duration() const;
    bool seekable() const;

    // After a successful seek the next sample read is the first of frame
    // floor(position · rate). A seek refused before it starts (not seekable, past the
    // end) changes nothing; after any other failure reading goes on from wherever the
    // decoder stands.
    Result<void> seek(std::chrono::nanoseconds position);
    Result<void> seek_frame(std::uint64_t frame);
    // Frame index of the next sample that read() gives.
    std::uint64_t position_frames() const;

    // FFmpeg's names of the container and codec (for log lines).
    std::string format_name() const;
    std::string codec_name() const;

    struct Impl;

private:
    explicit Decoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tidelark::audio
