/*
 * Mixes up to 16 sinks into one SDL stream. A source's samples pass from its producer thread,
 * which converts them to the mixer's format, through the ring in SinkCore to the device callback,
 * which adds them up. The two threads and the owning Sink talk through the atomics in SinkCore.
 * Output and its sinks share one Mixer, so a Sink may outlive the Output, but by then Mixer::close
 * has shut the device and joined the producers.
 */
#include "core/audio/output.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "core/audio/convert.h"
#include "core/audio/sample_ring.h"
#include "core/log.h"

namespace tidelark::audio {

namespace {

constexpr std::uint16_t DEVICE_BUFFER_FRAMES = 1024;  // about 23 ms at 44.1 kHz
// At 44100 Hz this is 2646 frames, a little more than two device buffers of 1024.
constexpr std::uint32_t RING_MS = 60;
constexpr std::size_t MAX_SINKS = 16;
constexpr std::size_t PRODUCER_CHUNK_FRAMES = 1024;
constexpr std::size_t PRODUCER_MIN_FRAMES = 256;  // wait for at least this much room

std::shared_ptr<spdlog::logger> logger() { return log::target("tidelark_core::audio"); }

}  // namespace

// The part of a sink that the device callback and the producer thread see.
struct SinkCore {
    explicit SinkCore(std::size_t ring_samples) : ring(ring_samples) {}

    SampleRing ring;  // mixer-format samples
    // Applied while mixing, not when the ring is filled, so a change reaches samples already
    // waiting there.
    std::atomic<float> volume{1.0f};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> has_source{false};
    std::atomic<bool> source_ended{false};   // producer: the last sample is in the ring
    std::atomic<bool> drained{false};        // callback: ended and played out
    std::atomic<bool> producer_done{false};  // producer thread has returned
    std::atomic<std::uint32_t> wake{0};      // bumped when room appears or on stop
};

struct Mixer {
    SDL_AudioDeviceID device = 0;
    std::uint16_t channels = MIXER_CHANNELS;
    std::uint32_t rate = MIXER_SAMPLE_RATE;
    std::size_t ring_samples = 0;
    std::array<std::atomic<SinkCore*>, MAX_SINKS> slots{};
    // Odd while the callback runs: lets a remover wait until the callback can no
    // longer hold a pointer it took from a slot, without the callback waiting.
    std::atomic<std::uint64_t> callback_sequence{0};

    struct Producer {
        std::thread thread;
        std::shared_ptr<SinkCore> core;
    };
    std::mutex producers_mutex;  // never taken by the callback
    std::vector<Producer> producers;
    bool closed = false;

    ~Mixer() { close(); }

    static void SDLCALL callback(void* user, Uint8* stream, int len) {
        auto& self = *static_cast<Mixer*>(user);
        self.callback_sequence.fetch_add(1);
        auto* out = reinterpret_cast<float*>(stream);
        const std::size_t n = static_cast<std::size_t>(len) / sizeof(float);
        std::fill_n(out, n, 0.0f);
        for (auto& slot : self.slots) {
            SinkCore* core = slot.load();
            if (core == nullptr || core->paused.load(std::memory_order_relaxed)) continue;
            const std::size_t got = core->ring.mix_into(out, n, core->volume.load(std::memory_order_relaxed));
            if (got > 0) {
                core->wake.fetch_add(1, std::memory_order_release);
                core->wake.notify_all();
            }
            // The order of the tests matters: the producer sets source_ended after its last write,
            // so an empty ring seen after that flag can get no more samples. A short mix alone may
            // only mean that the producer is late.
            if (got < n && core->source_ended.load(std::memory_order_acquire) && core->ring.readable() == 0)
                core->drained.store(true, std::memory_order_release);
        }
        // Sums can pass full scale, as 0.8 + 0.7 = 1.5, which is cut to 1.0.
        for (std::size_t i = 0; i < n; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
        self.callback_sequence.fetch_add(1);
    }

    bool attach(SinkCore* core) {
        for (auto& slot : slots) {
            SinkCore* expected = nullptr;
            if (slot.compare_exchange_strong(expected, core)) return true;
        }
        return false;
    }

    // After this returns the callback no longer touches `core`.
    void detach(SinkCore* core) {
        bool found = false;
        for (auto& slot : slots) {
            SinkCore* expected = core;
            if (slot.compare_exchange_strong(expected, nullptr)) found = true;
        }
        if (!found) return;
        // The slot is cleared before the counter is read. An odd value such as 7 means a callback
        // is running that may have taken the pointer earlier, so wait until the counter moves on;
        // a callback that starts later finds the slot empty.
        const std::uint64_t seen = callback_sequence.load();
        if (seen % 2 == 0) return;
        while (callback_sequence.load() == seen) std::this_thread::yield();
    }

    void start_producer(std::shared_ptr<SinkCore> core, std::unique_ptr<Source> source) {
        std::lock_guard lock(producers_mutex);
        // A sink that outlived the output must not look busy for good: drained makes empty() true,
        // and the source is dropped on return.
        if (closed) {
            core->drained.store(true);
            return;
        }
        reap_finished();
        std::thread thread([core, source = std::move(source), ch = channels, rate = this->rate]() mutable {
            pthread_setname_np(pthread_self(), "tl-audio-sink");
            run_producer(*core, *source, ch, rate);
            // Destroyed on this thread and before the flag is set, so the join in reap_finished
            // never waits for a source to shut down.
            source.reset();
            core->producer_done.store(true);
        });
        producers.push_back({std::move(thread), std::move(core)});
    }

    static void run_producer(SinkCore& core, Source& source, std::uint16_t channels, std::uint32_t rate) {
        FormatConverter converter(source, channels, rate);
        std::vector<float> chunk(PRODUCER_CHUNK_FRAMES * channels);
        // 512 samples in stereo; the smaller value keeps the loop from waiting for more room than
        // the ring can ever have.
        const std::size_t min_room = std::min(PRODUCER_MIN_FRAMES * channels, core.ring.capacity());
        while (!core.stopped.load()) {
            const std::uint32_t seen = core.wake.load(std::memory_order_acquire);
            std::size_t room = core.ring.writable();
            if (room < min_room) {
                core.wake.wait(seen, std::memory_order_acquire);
                continue;
            }
            room = std::min(room, chunk.size());
            // Whole frames only, or the channels would swap places in the next chunk: 1023 samples
            // of room become 1022.
            room -= room % channels;
            const std::size_t got = converter.read(std::span<float>(chunk.data(), room));
            if (got > 0) core.ring.write(chunk.data(), got);
            // A short read from the converter counts as the end of the source, whatever the
            // reason.
            if (got < room) {
                core.source_ended.store(true, std::memory_order_release);
                return;
            }
        }
    }

    void reap_finished() {
        std::erase_if(producers, [](Producer& p) {
            if (!p.core->producer_done.load()) return false;
            p.thread.join();
            return true;
        });
    }

    void stop_core(SinkCore& core) {
        // Detached first: once that returns no callback mixes this core, so what is left in its
        // ring is never heard. A second stop finds no slot and only sets the same flags again.
        detach(&core);
        core.stopped.store(true);
        core.drained.store(true);
        core.wake.fetch_add(1);
        core.wake.notify_all();
    }

    void close() {
        std::vector<Producer> joining;
        {
            std::lock_guard lock(producers_mutex);
            if (closed) return;
            closed = true;
            joining.swap(producers);
        }
        if (device != 0) {
            SDL_CloseAudioDevice(device);  // joins the device thread: no callback after this
            device = 0;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        for (auto& slot : slots) slot.store(nullptr);
        // All producers are told to stop before the first join, so they wind down side by side. A
        // join still lasts until the source's current read returns.
        for (auto& p : joining) {
            p.core->stopped.store(true);
            p.core->wake.fetch_add(1);
            p.core->wake.notify_all();
        }
        for (auto& p : joining) p.thread.join();
    }
};

Output::Output(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}
Output::~Output() { close(); }
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&& other) noexcept {
    if (this != &other) {
        // Sinks may still hold the old mixer, so replacing the pointer would not by itself close
        // the device.
        close();
        mixer_ = std::move(other.mixer_);
    }
    return *this;
}

void Output::close() {
    if (mixer_) mixer_->close();
}

tl::expected<Output, std::string> Output::open_default() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return tl::unexpected(std::string("Audiogerät nicht verfügbar: ") + SDL_GetError());

    auto mixer = std::make_shared<Mixer>();
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(MIXER_SAMPLE_RATE);
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(MIXER_CHANNELS);
    want.samples = DEVICE_BUFFER_FRAMES;
    want.callback = &Mixer::callback;
    want.userdata = mixer.get();
    SDL_AudioSpec have{};
    // No format changes allowed: SDL converts to the device, our mixer format stays fixed.
    mixer->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (mixer->device == 0) {
        // Copied before SDL_QuitSubSystem can change the text. That call balances the init above;
        // after a successful open, Mixer::close does it.
        std::string e = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return tl::unexpected("Audiogerät nicht verfügbar: " + e);
    }
    mixer->ring_samples = static_cast<std::size_t>(MIXER_SAMPLE_RATE) * RING_MS / 1000 * MIXER_CHANNELS;
    SDL_PauseAudioDevice(mixer->device, 0);
    return Output(std::move(mixer));
}

Sink Output::new_sink() {
    auto core = std::make_shared<SinkCore>(mixer_->ring_samples);
    if (mixer_->closed || !mixer_->attach(core.get())) {
        logger()->error("Audioausgabe: keine freie Wiedergabespur (höchstens {})", MAX_SINKS);
        // The caller still gets a Sink, one that is already stopped and empty, on which append
        // drops its source.
        core->stopped.store(true);
        core->drained.store(true);
    }
    return Sink(mixer_, std::move(core));
}

std::uint16_t Output::channels() const { return mixer_->channels; }
std::uint32_t Output::sample_rate() const { return mixer_->rate; }

Sink::Sink(std::shared_ptr<Mixer> mixer, std::shared_ptr<SinkCore> core)
    : mixer_(std::move(mixer)), core_(std::move(core)) {}
Sink::~Sink() { stop(); }
Sink::Sink(Sink&&) noexcept = default;
Sink& Sink::operator=(Sink&& other) noexcept {
    if (this != &other) {
        // The slot in the old mixer points at the old core, which must leave it before core_ lets
        // go.
        stop();
        mixer_ = std::move(other.mixer_);
        core_ = std::move(other.core_);
    }
    return *this;
}

void Sink::append(std::unique_ptr<Source> source) {
    if (!core_ || !source) return;
    // The flag is never cleared, so a sink cannot be used again once its source has ended.
    if (core_->has_source.exchange(true)) {
        logger()->warn("Audioausgabe: diese Wiedergabespur spielt bereits eine Quelle");
        return;
    }
    if (core_->stopped.load()) return;
    mixer_->start_producer(core_, std::move(source));
}

void Sink::set_volume(float factor) {
    if (core_) core_->volume.store(factor);
}
float Sink::volume() const { return core_ ? core_->volume.load() : 0.0f; }
void Sink::pause() {
    if (core_) core_->paused.store(true);
}
void Sink::play() {
    if (core_) core_->paused.store(false);
}
bool Sink::is_paused() const { return core_ && core_->paused.load(); }

void Sink::stop() {
    if (core_ && mixer_) mixer_->stop_core(*core_);
}

bool Sink::empty() const {
    return !core_ || !core_->has_source.load() || core_->drained.load(std::memory_order_acquire);
}

}  // namespace tidelark::audio
