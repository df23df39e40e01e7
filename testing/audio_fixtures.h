#pragma once
// Synthetic audio for tests and benchmarks: decoded input from a buffer, a
// plain source, signal generators, and the SDL disk driver as a recorder of
// everything the mixer writes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/audio/decoded_input.h"
#include "core/audio/source.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tidelark::testing {

// Decoded input over interleaved samples. Seeks land on the frame at the
// position; a position past the end is refused.
class BufferInput final : public audio::DecodedInput {
public:
    struct Log {
        std::vector<std::chrono::nanoseconds> seeks;  // every seek asked for, refused or not
    };

    BufferInput(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate, bool has_duration = true);

    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }
    std::optional<std::chrono::nanoseconds> total_duration() const override;
    Result<std::size_t> read(std::span<float> out) override;
    Result<void> seek(std::chrono::nanoseconds position) override;

    std::shared_ptr<Log> log() const { return log_; }

private:
    std::vector<float> samples_;
    std::uint16_t channels_;
    std::uint32_t rate_;
    bool has_duration_;
    std::size_t pos_ = 0;
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

// A plain source over interleaved samples; `dropped` is set when it is destroyed.
class BufferSource final : public audio::Source {
public:
    BufferSource(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate,
                 std::shared_ptr<std::atomic<bool>> dropped = nullptr);
    ~BufferSource() override;
    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }
    std::size_t read(std::span<float> out) override;

private:
    std::vector<float> samples_;
    std::uint16_t channels_;
    std::uint32_t rate_;
    std::size_t pos_ = 0;
    std::shared_ptr<std::atomic<bool>> dropped_;
};

// `frames` frames of `channels` channels: dc + amplitude · sin(2π · hz · t), the
// same in every channel. With dc > amplitude no sample is ever 0.
std::vector<float> tone(std::size_t frames, std::uint16_t channels, std::uint32_t rate, float dc, float amplitude,
                        float hz);

// A 16-bit PCM WAV file of the samples (clamped to -1..1).
std::vector<std::uint8_t> wav_bytes(const std::vector<float>& samples, std::uint16_t channels, std::uint32_t rate);

// Points SDL at its disk driver (no delay) writing to `file` while `env` lives.
void use_disk_audio(ScopedEnv& env, const std::filesystem::path& file);
// The float samples in a disk-driver file.
std::vector<float> read_disk_audio(const std::filesystem::path& file);
// The samples without the frames that are all exactly 0 (what the mixer writes
// while a sink has nothing to give).
std::vector<float> without_silence(const std::vector<float>& samples, std::uint16_t channels);

// SDL's disk driver writing to a file in a temporary folder while this lives;
// played() is the stereo samples that reached it, silence left out.
struct DiskRig {
    TempDir dir;
    ScopedEnv env;
    std::filesystem::path file = dir / "out.raw";
    DiskRig() { use_disk_audio(env, file); }
    std::vector<float> played() const { return without_silence(read_disk_audio(file), 2); }
};

// Polls `done` every millisecond until it holds or `limit` has passed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tidelark::testing
