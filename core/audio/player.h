#pragma once
// The program's one playback engine, owned by the UI state and used only on
// the UI thread. It holds the audio output, the sink of the current source,
// the volume, and the PlayerShared through which the UI and the playing
// source exchange position, duration, seek requests, speed, gain and spans.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/audio/output.h"
#include "core/audio/player_shared.h"
#include "core/audio/prepared_source.h"

namespace tidelark {

class Player {
public:
    // Opens the default output; on failure "Audiogerät nicht verfügbar: {e}".
    static tl::expected<Player, std::string> create();
    Player(Player&&) noexcept = default;
    Player& operator=(Player&&) noexcept = default;

    // min(percent, 100) / 100, also for the current sink.
    void set_volume(std::uint8_t percent);
    float volume() const { return volume_; }
    // Gain (clamped later by the source) and skip spans for the current state.
    void set_audio_effects(float gain, SkipSpanList spans);
    // Replaces the current sink by one that plays `prepared`, carrying speed, gain and
    // spans over from the current state.
    void start_source(PreparedSource prepared);
    // Opens a local file, positions it at `start_ms` and starts it. Errors: the system's
    // text when the file cannot be opened, else the texts of audio::prepare_source.
    tl::expected<void, std::string> play_file(const std::filesystem::path& path, std::uint64_t start_ms);
    // Takes the sink out, stops it and drops it; afterwards there is no sink.
    // The shared state (speed, gain, spans, last position) stays.
    void stop();

    // The seek, speed and position protocol.
    std::uint64_t position_ms() const { return shared_->position_ms(); }
    std::uint64_t duration_ms() const { return shared_->duration_ms.load(); }
    // Only while a sink exists; otherwise nothing happens.
    void seek_to(std::uint64_t target_ms);
    // Current position + 1000 · seconds, at least 0, no upper bound.
    void seek_by(std::int64_t seconds);
    void set_speed(float value) { shared_->set_speed(value); }
    float speed() const { return shared_->speed.load(); }

    // The sink's pause flag and empty state; without a sink: not paused, empty.
    bool has_sink() const { return sink_.has_value(); }
    void set_paused(bool paused);
    bool is_paused() const;
    bool empty() const;

    const std::shared_ptr<PlayerShared>& shared() const { return shared_; }

private:
    explicit Player(audio::Output output);

    // Declared first so that it is destroyed last: sinks stop before the device closes.
    audio::Output output_;
    std::optional<audio::Sink> sink_;
    std::shared_ptr<PlayerShared> shared_;
    float volume_ = 0.5f;
};

}  // namespace tidelark
