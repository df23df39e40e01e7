#pragma once
// The source every playback plays: decoded audio through a SoundTouch
// time-stretcher, so that the speed changes without a change of pitch. On
// the way it applies what the UI thread asks for through PlayerShared: the
// speed, seek requests, jumps over skip spans and a smoothly ramped
// loudness gain, and it counts the position on the unstretched timeline.
//
// It runs on a sink's producer thread and never waits: the span list is only
// tried, every other shared field is an atomic. Speed, gain, seek requests
// and spans are looked at once per refill of the stretched samples.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/decoded_input.h"
#include "core/audio/player_shared.h"
#include "core/audio/source.h"
#include "core/error.h"

namespace soundtouch {
class SoundTouch;
}

namespace tidelark::audio {

inline constexpr float MIN_GAIN = 0.05f;  // the upper clamp is 1.0
inline constexpr std::size_t SOURCE_READ_FRAMES = 4096;
inline constexpr float GAIN_SMOOTHING_SECS = 0.5f;
inline constexpr int STRETCH_SEQUENCE_MS = 40;
inline constexpr int STRETCH_SEEKWINDOW_MS = 15;
inline constexpr int STRETCH_OVERLAP_MS = 8;
inline constexpr std::uint16_t STRETCH_MAX_CHANNELS = 16;  // what SoundTouch accepts

// 1 − exp(−1 / (max(channels · rate, 1) · GAIN_SMOOTHING_SECS)) in 32-bit floats.
float gain_coefficient(std::uint16_t channels, std::uint32_t rate);

// The span check of one refill. Keeps the cursor into the span list.
class SkipCursor {
public:
    // A new generation (a new list or a new start) begins the scan again.
    void observe_generation(std::uint64_t generation);
    // The end of the span that `pos_ms` lies in (start inclusive, end exclusive), if any.
    std::optional<std::uint64_t> check(std::span<const SkipSpan> spans, std::uint64_t pos_ms);
    std::size_t cursor() const { return cursor_; }

private:
    std::size_t cursor_ = 0;
    std::uint64_t seen_generation_ = 0;
    std::uint64_t last_position_ms_ = 0;
};

class StretchSource final : public Source {
public:
    // Takes the decoder and a fresh state whose speed the caller has set. Writes the
    // state's sample rate and duration. Refuses more than 16 channels.
    static Result<std::unique_ptr<StretchSource>> create(std::unique_ptr<DecodedInput> decoder,
                                                         std::shared_ptr<PlayerShared> shared);
    ~StretchSource() override;
    StretchSource(const StretchSource&) = delete;
    StretchSource& operator=(const StretchSource&) = delete;

    // The next interleaved sample, or none at the end.
    std::optional<float> next();
    // Bulk form of next(): the same samples, gain steps and position counts.
    std::size_t read(std::span<float> out) override;
    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return sample_rate_; }
    // duration_ms of the state, or none when it is 0.
    std::optional<std::chrono::milliseconds> total_duration() const;
    // Seeks at once (drops a pending request); the decoder's error unchanged on failure.
    Result<void> try_seek(std::chrono::nanoseconds position);

    const std::shared_ptr<PlayerShared>& shared() const { return shared_; }

private:
    StretchSource(std::unique_ptr<DecodedInput> decoder, std::shared_ptr<PlayerShared> shared,
                  std::uint16_t channels, std::uint32_t rate);
    bool refill();
    void check_spans();
    void take_seek_request();
    void reset_after_seek(double position_frames);
    std::size_t read_decoder();
    void emit(const float* in, float* out, std::size_t n);

    std::vector<float> output_;
    std::size_t output_pos_ = 0;
    std::vector<float> input_;
    std::unique_ptr<soundtouch::SoundTouch> stretcher_;
    std::unique_ptr<DecodedInput> decoder_;
    std::shared_ptr<PlayerShared> shared_;
    SkipCursor skip_;
    std::size_t frame_sample_ = 0;
    double frame_fraction_ = 0.0;
    std::uint32_t sample_rate_ = 1;
    float tempo_ = 1.0f;
    float gain_current_ = 1.0f;
    float gain_target_ = 1.0f;
    float gain_coef_ = 0.0f;
    std::uint16_t channels_ = 1;
    bool finished_ = false;
    bool gain_started_ = false;
    bool read_error_logged_ = false;
};

}  // namespace tidelark::audio
