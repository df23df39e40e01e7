/*
 * Owns a Decoder and forwards each call to it unchanged, so results, errors and the read position
 * are the decoder's own and no state is kept here.
 */
#pragma once
// The FFmpeg decoder as the decoded input of the time-stretch source.

#include <memory>

#include "core/audio/decoded_input.h"
#include "core/audio/decoder.h"

namespace tidelark::audio {

class DecoderInput final : public DecodedInput {
public:
    // The pointer must not be null, since the methods dereference it without a check.
    explicit DecoderInput(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

    std::uint16_t channels() const override { return decoder_->channels(); }
    std::uint32_t sample_rate() const override { return decoder_->sample_rate(); }
    std::optional<std::chrono::nanoseconds> total_duration() const override { return decoder_->total_duration(); }
    Result<std::size_t> read(std::span<float> out) override { return decoder_->read(out); }
    Result<void> seek(std::chrono::nanoseconds position) override { return decoder_->seek(position); }

private:
    std::unique_ptr<Decoder> decoder_;
};

}  // namespace tidelark::audio
