#pragma once
// The playback engine as the window uses it: the real `Player` behind
// `CorePlayer`, a scripted fake in tests (app/ui/testing/fakes.h). Mirrors
// `Player`; see core/audio/player.h for what each call does.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "core/audio/player.h"
#include "core/audio/player_shared.h"
#include "core/audio/prepared_source.h"

namespace tidelark::ui {

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    virtual void set_volume(std::uint8_t percent) = 0;
    virtual void set_audio_effects(float gain, SkipSpanList spans) = 0;
    virtual void start_source(PreparedSource prepared) = 0;
    virtual tl::expected<void, std::string> play_file(const std::filesystem::path& path, std::uint64_t start_ms) = 0;
    // Stops and drops the sink; afterwards there is none.
    virtual void stop() = 0;

    virtual std::uint64_t position_ms() const = 0;
    virtual std::uint64_t duration_ms() const = 0;
    virtual void seek_to(std::uint64_t target_ms) = 0;
    virtual void seek_by(std::int64_t seconds) = 0;
    virtual void set_speed(float value) = 0;
    virtual float speed() const = 0;

    // The sink: whether one exists, its pause flag, and whether its source
    // has ended (true without a sink).
    virtual bool has_sink() const = 0;
    virtual void set_paused(bool paused) = 0;
    virtual bool is_paused() const = 0;
    virtual bool empty() const = 0;

    virtual const std::shared_ptr<PlayerShared>& shared() const = 0;
};

class CorePlayer final : public AudioPlayer {
public:
    explicit CorePlayer(Player player) : player_(std::move(player)) {}

    void set_volume(std::uint8_t percent) override { player_.set_volume(percent); }
    void set_audio_effects(float gain, SkipSpanList spans) override {
        player_.set_audio_effects(gain, std::move(spans));
    }
    void start_source(PreparedSource prepared) override { player_.start_source(std::move(prepared)); }
    tl::expected<void, std::string> play_file(const std::filesystem::path& path, std::uint64_t start_ms) override {
        return player_.play_file(path, start_ms);
    }
    void stop() override { player_.stop(); }
    std::uint64_t position_ms() const override { return player_.position_ms(); }
    std::uint64_t duration_ms() const override { return player_.duration_ms(); }
    void seek_to(std::uint64_t target_ms) override { player_.seek_to(target_ms); }
    void seek_by(std::int64_t seconds) override { player_.seek_by(seconds); }
    void set_speed(float value) override { player_.set_speed(value); }
    float speed() const override { return player_.speed(); }
    bool has_sink() const override { return player_.has_sink(); }
    void set_paused(bool paused) override { player_.set_paused(paused); }
    bool is_paused() const override { return player_.is_paused(); }
    bool empty() const override { return player_.empty(); }
    const std::shared_ptr<PlayerShared>& shared() const override { return player_.shared(); }

private:
    Player player_;
};

}  // namespace tidelark::ui
