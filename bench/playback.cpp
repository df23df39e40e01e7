// Playback cost: CPU per second of audio for stereo 44.1 kHz at tempos 0.5,
// 1.0, 2.0 and 4.0, through the whole chain (decoder over a 16-bit WAV in
// memory, time-stretch,
// gain, span check, sink producer thread, mixer) into SDL's disk driver with
// no delay, writing to /dev/null, as fast as it goes.
//
// The chain's CPU is the process's CPU time less the device thread's and the
// main thread's: what is left is the sink's producer thread, which runs the
// source. The device thread is reported on its own: with the disk driver it
// also writes silence whenever the ring is empty, which a real device never
// does. Allocations through operator new (ours, SoundTouch's) are counted over
// the steady middle of each run; FFmpeg allocates with malloc and is not counted.
//   bench_playback [SECONDS]   (length of the input, default 120)

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/byte_source.h"
#include "core/audio/open.h"
#include "core/audio/player.h"
#include "testing/audio_fixtures.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

// Counting replacements of the global allocation functions. When GCC inlines
// the delete into a caller that got its memory from `new`, it takes the
// `free` for a mismatch (it cannot see that `new` is this malloc).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

using namespace tidelark;

namespace {

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of the threads whose name starts with `prefix` (from /proc schedstat).
double threads_cpu_s(const std::string& prefix) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(prefix, 0) != 0) continue;
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        stat >> ns;
        total += ns / 1e9;
    }
    return total;
}

// Speech-like test signal: a few partials with a slow envelope and a little noise.
std::vector<float> signal(std::size_t frames) {
    std::vector<float> out(frames * 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / 44100.0;
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t);
        const double v = env * (0.3 * std::sin(2 * M_PI * 180 * t) + 0.15 * std::sin(2 * M_PI * 360 * t) +
                                0.08 * std::sin(2 * M_PI * 1250 * t));
        out[2 * f] = static_cast<float>(v) + noise(rng);
        out[2 * f + 1] = static_cast<float>(v * 0.9) + noise(rng);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
    const auto frames = static_cast<std::size_t>(seconds * 44100);
    const auto input = testing::wav_bytes(signal(frames), 2, 44100);
    testing::ScopedEnv env;
    env.set("SDL_AUDIODRIVER", "disk").set("SDL_DISKAUDIOFILE", "/dev/null").set("SDL_DISKAUDIODELAY", "0");

    for (const float tempo : {0.5f, 1.0f, 2.0f, 4.0f}) {
        auto player = Player::create();
        if (!player) {
            std::fprintf(stderr, "%s\n", player.error().c_str());
            return 1;
        }
        player->set_volume(100);
        player->set_speed(tempo);
        auto shared = std::make_shared<PlayerShared>();
        shared->speed = tempo;
        auto prepared = audio::prepare_source(std::make_unique<audio::MemorySource>(input), shared, 0);
        if (!prepared) {
            std::fprintf(stderr, "%s\n", prepared.error().c_str());
            return 1;
        }

        const double device_before = threads_cpu_s("SDLAudio");
        const double main_before = thread_cpu_s();
        const double process_before = process_cpu_s();
        const auto wall_before = std::chrono::steady_clock::now();
        player->start_source(std::move(*prepared));
        const auto total_ms = static_cast<std::uint64_t>(seconds * 1000);
        std::uint64_t allocs_from = 0;
        std::uint64_t allocs_to = 0;
        bool counting = false;
        while (!player->empty()) {
            const auto pos = player->position_ms();
            if (!counting && pos > total_ms / 4) {
                allocs_from = allocations.load();
                counting = true;
            }
            if (counting && allocs_to == 0 && pos > total_ms * 3 / 4) allocs_to = allocations.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
        const double device = threads_cpu_s("SDLAudio") - device_before;
        const double main_thread = thread_cpu_s() - main_before;
        const double chain = process_cpu_s() - process_before - device - main_thread;
        const double output_s = seconds / tempo;

        char name[16];
        std::snprintf(name, sizeof name, "%.1f", tempo);
        std::printf("playback_chain_cpu_tempo_%s: %.2f ms/s\n", name, chain * 1000 / output_s);
        std::printf("playback_device_thread_cpu_tempo_%s: %.2f ms/s\n", name, device * 1000 / output_s);
        std::printf("playback_speed_tempo_%s: %.0f x\n", name, output_s / wall);
        std::printf("playback_steady_allocations_tempo_%s: %llu count\n", name,
                    static_cast<unsigned long long>(allocs_to >= allocs_from ? allocs_to - allocs_from : 0));
        if (tempo == 2.0f) {
            std::printf("playback_core_share_2x_realtime: %.2f %%\n", chain * 1000 / output_s / 10.0);
            std::printf("playback_core_share_2x_realtime_with_device_thread: %.2f %%\n",
                        (chain + device) * 1000 / output_s / 10.0);
        }
        std::fflush(stdout);
    }
    return 0;
}
