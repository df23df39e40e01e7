/*
 * Turns a source's interleaved float samples into the channel count and sample rate asked for.
 * Channels are mapped first; if the rates differ, the mapped frames then pass through an SDL audio
 * stream, otherwise they go straight to the caller. The resampling path counts frames in and out
 * across calls to know where the output must end. Results are counted in samples and cover whole
 * frames only.
 */
#include "core/audio/convert.h"

#include <algorithm>

#include <SDL2/SDL.h>

#include "core/log.h"

namespace tidelark::audio {

namespace {

// Sizes both work buffers, so no single source read or mapping may exceed this many frames.
constexpr std::size_t CHUNK_FRAMES = 1024;

// Keeps the frame divisions and remainders below from dividing by zero.
std::uint16_t at_least_one(std::uint16_t channels) { return channels == 0 ? 1 : channels; }

}  // namespace

void map_channels(const float* in, std::size_t frames, std::uint16_t in_channels, float* out,
                  std::uint16_t out_channels) {
    if (in_channels == out_channels) {
        std::copy_n(in, frames * in_channels, out);
    } else if (in_channels == 1) {
        for (std::size_t f = 0; f < frames; ++f)
            for (std::uint16_t c = 0; c < out_channels; ++c) out[f * out_channels + c] = in[f];
    } else if (in_channels > out_channels) {
        // Each output channel averages the input channels that fall on it in turn. From 6 to 2
        // channels, output 0 is the mean of inputs 0, 2 and 4, and output 1 that of 1, 3 and 5.
        for (std::size_t f = 0; f < frames; ++f) {
            const float* i = in + f * in_channels;
            float* o = out + f * out_channels;
            for (std::uint16_t c = 0; c < out_channels; ++c) {
                float sum = 0.0f;
                int count = 0;
                for (std::uint16_t k = c; k < in_channels; k += out_channels, ++count) sum += i[k];
                o[c] = sum / static_cast<float>(count);
            }
        }
    } else {
        // Repeats the input channels in order: 2 to 4 channels gives 0, 1, 0, 1.
        for (std::size_t f = 0; f < frames; ++f)
            for (std::uint16_t c = 0; c < out_channels; ++c)
                out[f * out_channels + c] = in[f * in_channels + c % in_channels];
    }
}

FormatConverter::FormatConverter(Source& source, std::uint16_t out_channels, std::uint32_t out_rate)
    : source_(source), in_channels_(at_least_one(source.channels())), out_channels_(at_least_one(out_channels)) {
    in_.resize(CHUNK_FRAMES * in_channels_);
    mapped_.resize(CHUNK_FRAMES * out_channels_);
    const std::uint32_t in_rate = std::max<std::uint32_t>(source.sample_rate(), 1);
    in_rate_ = in_rate;
    out_rate_ = std::max<std::uint32_t>(out_rate, 1);
    if (in_rate != out_rate) {
        // Both sides have the output's channel count because mapping comes first; SDL changes only
        // the rate.
        stream_ = SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(out_channels_), static_cast<int>(in_rate),
                                     AUDIO_F32SYS, static_cast<Uint8>(out_channels_), static_cast<int>(out_rate));
        if (stream_ == nullptr)
            log::target("tidelark_core::audio")
                ->error("Abtastratenwandlung nicht möglich ({} Hz → {} Hz): {}", in_rate, out_rate, SDL_GetError());
    }
}

FormatConverter::~FormatConverter() {
    if (stream_ != nullptr) SDL_FreeAudioStream(stream_);
}

std::size_t FormatConverter::read_source_frames(std::size_t frames) {
    std::size_t filled = 0;
    const std::size_t want = frames * in_channels_;
    // A source may deliver less than asked for before its end; only 0 ends the loop.
    while (filled < want) {
        const std::size_t got = source_.read(std::span<float>(in_.data() + filled, want - filled));
        if (got == 0) break;
        filled += got;
    }
    return filled / in_channels_;  // a trailing partial frame is dropped
}

std::size_t FormatConverter::read_mapped(std::span<float> out) {
    // With equal channel counts the samples are read directly into the caller's buffer.
    if (in_channels_ == out_channels_) {
        std::size_t filled = 0;
        while (filled < out.size()) {
            const std::size_t got = source_.read(out.subspan(filled));
            if (got == 0) break;
            filled += got;
        }
        return filled - filled % out_channels_;
    }
    std::size_t filled = 0;
    while (filled < out.size()) {
        const std::size_t frames = std::min(CHUNK_FRAMES, (out.size() - filled) / out_channels_);
        if (frames == 0) break;
        const std::size_t got = read_source_frames(frames);
        if (got == 0) break;
        map_channels(in_.data(), got, in_channels_, out.data() + filled, out_channels_);
        filled += got * out_channels_;
        if (got < frames) break;
    }
    return filled;
}

std::size_t FormatConverter::read_resampled(std::span<float> out) {
    const std::size_t frame_bytes = out_channels_ * sizeof(float);
    std::size_t want = out.size() / out_channels_;
    // SDL's own flush keeps the resampler's last frames back, so the end is padded with
    // silence instead and cut where the input ends on the output's timeline.
    const std::uint64_t end_frames = in_frames_ * out_rate_ / in_rate_;
    // The inner min keeps the unsigned subtraction from wrapping once everything has been
    // delivered.
    if (source_ended_) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, end_frames - std::min(end_frames, out_frames_)));
    std::size_t got = 0;
    auto* dst = reinterpret_cast<Uint8*>(out.data());
    while (got < want) {
        // SDL returns bytes: 0 means it needs more input, a negative value is an error.
        const int n = SDL_AudioStreamGet(stream_, dst + got * frame_bytes, static_cast<int>((want - got) * frame_bytes));
        if (n > 0) {
            got += static_cast<std::size_t>(n) / frame_bytes;
            continue;
        }
        if (n < 0) break;
        std::size_t frames = 0;
        if (!source_ended_) {
            frames = read_source_frames(CHUNK_FRAMES);
            if (frames > 0) map_channels(in_.data(), frames, in_channels_, mapped_.data(), out_channels_);
            in_frames_ += frames;
            if (frames < CHUNK_FRAMES) {
                source_ended_ = true;
                const std::uint64_t end = in_frames_ * out_rate_ / in_rate_;
                // out_frames_ does not yet include this call's frames, so got is added. With an
                // end at 480, 400 delivered earlier and 50 now, 30 remain and want becomes at most
                // 80.
                want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(want, got + (end - std::min(end, out_frames_ + got))));
            }
        } else {
            frames = CHUNK_FRAMES;
            // Silence pushes the last real frames out of the resampler; want already stops the
            // output before the padding itself would follow.
            std::fill(mapped_.begin(), mapped_.end(), 0.0f);
        }
        if (frames > 0) SDL_AudioStreamPut(stream_, mapped_.data(), static_cast<int>(frames * frame_bytes));
    }
    out_frames_ += got;
    return got * out_channels_;
}

std::size_t FormatConverter::read(std::span<float> out) {
    // A buffer too small for one frame gives 0, the same result as the end of the source.
    out = out.first(out.size() - out.size() % out_channels_);
    if (out.empty()) return 0;
    if (stream_ != nullptr) return read_resampled(out);
    return read_mapped(out);
}

}  // namespace tidelark::audio
