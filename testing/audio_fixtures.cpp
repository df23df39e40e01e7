/*
 * Produces audio with known samples and checks what came out at the far end. One half serves
 * interleaved float buffers through the input and source interfaces, builds sine tones and packs
 * samples into WAV bytes. The other half points SDL at a raw output file, reads that file back as
 * floats and drops its silent frames, so a test can compare what was played with what went in.
 * Both buffer classes keep a sample index, pos_, that stays within the buffer, so reading past the
 * end returns 0 samples.
 */
#include "testing/audio_fixtures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

namespace tidelark::testing {

BufferInput::BufferInput(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate, bool has_duration)
    : samples_(std::move(samples)), channels_(channels), rate_(rate), has_duration_(has_duration) {}

std::optional<std::chrono::nanoseconds> BufferInput::total_duration() const {
    if (!has_duration_) return std::nullopt;
    // Integer division leaves an incomplete last frame out; the max keeps a channel count of 0
    // from dividing by zero.
    const auto frames = static_cast<std::int64_t>(samples_.size() / std::max<std::uint16_t>(channels_, 1));
    // 48000 samples in 2 channels at 48000 Hz are 24000 frames, so 500,000,000 ns.
    return std::chrono::nanoseconds(frames * 1'000'000'000 / std::max<std::uint32_t>(rate_, 1));
}

Result<std::size_t> BufferInput::read(std::span<float> out) {
    const std::size_t ch = std::max<std::uint16_t>(channels_, 1);
    std::size_t n = std::min(out.size(), samples_.size() - pos_);
    // Cuts to whole frames so a reader stays aligned to channel 0: room for 5 samples in stereo
    // yields 4. A buffer smaller than one frame still gets what fits, otherwise it would make no
    // progress.
    if (out.size() >= ch) n -= n % ch;
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
}

Result<void> BufferInput::seek(std::chrono::nanoseconds position) {
    // Logged before the range check, so refused seeks show up too.
    log_->seeks.push_back(position);
    const std::size_t ch = std::max<std::uint16_t>(channels_, 1);
    const auto frames = samples_.size() / ch;
    // Negative positions count as 0. The product needs 128 bits: at 48000 Hz it would leave a
    // signed 64-bit integer after about 53 hours.
    const auto frame = static_cast<unsigned __int128>(std::max<std::int64_t>(position.count(), 0)) * rate_ /
                       1'000'000'000;
    // The frame just past the last one is accepted; the next read then returns 0.
    if (frame > frames) return fail(Error::message("Position hinter dem Ende"));
    pos_ = static_cast<std::size_t>(frame) * ch;
    return {};
}

BufferSource::BufferSource(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate,
                           std::shared_ptr<std::atomic<bool>> dropped)
    : samples_(std::move(samples)), channels_(channels), rate_(rate), dropped_(std::move(dropped)) {}

BufferSource::~BufferSource() {
    if (dropped_) dropped_->store(true);
}

std::size_t BufferSource::read(std::span<float> out) {
    const std::size_t n = std::min(out.size(), samples_.size() - pos_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    return n;
}

std::vector<float> tone(std::size_t frames, std::uint16_t channels, std::uint32_t rate, float dc, float amplitude,
                        float hz) {
    std::vector<float> out(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        // Taken from the frame index rather than a running phase, so rounding errors don't add up
        // over long tones.
        const auto v = static_cast<float>(dc + amplitude * std::sin(2.0 * std::numbers::pi * hz * t));
        for (std::uint16_t c = 0; c < channels; ++c) out[f * channels + c] = v;
    }
    return out;
}

std::vector<std::uint8_t> wav_bytes(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate) {
    std::vector<std::uint8_t> out;
    // Writes the lowest byte first, as WAV requires: 0x1234 in 2 bytes becomes 34 12.
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto text = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
    };
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    text("RIFF");
    // The RIFF size leaves out its own 8 bytes of the 44-byte header. Two samples give data = 4, a
    // size of 40 and a file of 48 bytes.
    put(36 + data, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(channels, 2);
    put(rate, 4);
    put(static_cast<std::uint64_t>(rate) * channels * 2, 4);
    put(channels * 2u, 2);
    put(16, 2);
    text("data");
    put(data, 4);
    for (float s : samples) {
        // Clamped before scaling so the result fits 16 bits: 1.0 becomes 32767 and -1.0 becomes
        // -32767.
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        put(static_cast<std::uint16_t>(v), 2);
    }
    return out;
}

void use_disk_audio(ScopedEnv& env, const std::filesystem::path& file) {
    env.set("SDL_AUDIODRIVER", "disk").set("SDL_DISKAUDIOFILE", file.string()).set("SDL_DISKAUDIODELAY", "0");
}

std::vector<float> read_disk_audio(const std::filesystem::path& file) {
    // The driver may still be writing: read only what is there now.
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return {};
    std::vector<float> samples(static_cast<std::size_t>(size) / sizeof(float));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    // Keeps only whole floats that were really read, in case the read came up short.
    samples.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float));
    return samples;
}

std::vector<float> without_silence(const std::vector<float>& samples, std::uint16_t channels) {
    std::vector<float> out;
    for (std::size_t f = 0; f + channels <= samples.size(); f += channels) {
        const auto begin = samples.begin() + static_cast<std::ptrdiff_t>(f);
        // A frame is judged as a whole: stereo {0, 0.5} stays, so the channels keep their
        // alignment.
        if (std::all_of(begin, begin + channels, [](float s) { return s == 0.0f; })) continue;
        out.insert(out.end(), begin, begin + channels);
    }
    return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Checked after done(), so the condition is tested at least once even with a limit of 0.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tidelark::testing
