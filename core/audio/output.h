#pragma once
// The audio output: the default device, opened once, whose callback is the
// one mixed stream, and the sinks that play a source each into it.
//
// The device callback never blocks and never waits on a lock: each sink's
// source is run by a producer thread of its own into a small lock-free ring
// (about 60 ms), and the callback only mixes what the rings hold. A source
// that stalls (a stream waiting for the network) therefore gives silence,
// not a stuck device, and positions counted by the source stay within the
// ring and one device buffer of what is heard.

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "core/audio/source.h"

namespace tidelark::audio {

struct Mixer;
struct SinkCore;

class Sink;

// The mixer's format: every sink converts its source to it.
inline constexpr std::uint16_t MIXER_CHANNELS = 2;
inline constexpr std::uint32_t MIXER_SAMPLE_RATE = 44100;

class Output {
public:
    // Opens the default output device; on failure "Audiogerät nicht verfügbar: {e}".
    static tl::expected<Output, std::string> open_default();
    ~Output();
    Output(Output&&) noexcept;
    Output& operator=(Output&&) noexcept;

    // A new sink attached to the mixer: volume 1.0, not paused, empty until a source is appended.
    Sink new_sink();

    std::uint16_t channels() const;
    std::uint32_t sample_rate() const;

private:
    explicit Output(std::shared_ptr<Mixer> mixer);
    void close();
    std::shared_ptr<Mixer> mixer_;
};

class Sink {
public:
    ~Sink();  // stops
    Sink(Sink&&) noexcept;
    Sink& operator=(Sink&&) noexcept;

    // Starts playing `source`, converted to the mixer's format. A sink plays one source;
    // a second one is refused (logged) and dropped.
    void append(std::unique_ptr<Source> source);
    void set_volume(float factor);
    float volume() const;
    void pause();
    void play();
    bool is_paused() const;
    // Playback ends at once; the source is dropped by its producer thread.
    void stop();
    // True when no source was appended, the sink was stopped, or its source has ended
    // and everything it produced has been played.
    bool empty() const;

private:
    friend class Output;
    Sink(std::shared_ptr<Mixer> mixer, std::shared_ptr<SinkCore> core);
    std::shared_ptr<Mixer> mixer_;
    std::shared_ptr<SinkCore> core_;
};

}  // namespace tidelark::audio
