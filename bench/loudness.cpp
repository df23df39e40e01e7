// Loudness analysis of hour-long episodes, decoding included: in segments on
// several threads (the program's way), in one pass on one thread, and ffmpeg's
// own EBU R128 filter on the same files, in one run; and peak memory for one
// and three hours. The audio files are made with Debian's ffmpeg into a
// temporary folder at run time. The machine's load average is printed with the
// figures, since other work on it slows every road.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/audio/decoder.h"
#include "core/loudness/loudness.h"
#include "testing/ffmpeg_tool.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;
using Clock = std::chrono::steady_clock;

// A tone in pink noise with one quiet second in every ten, so that silences are found.
const std::string SOURCE_FILTER =
    "[0][1]amix=2,volume='gt(mod(t,10),1)':eval=frame,aformat=channel_layouts=stereo";

void make_episode(const std::filesystem::path& out, int seconds, const std::vector<std::string>& codec) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=f=440:r=44100", "-f", "lavfi", "-i", "anoisesrc=r=44100:a=0.05:c=pink",
                                     "-filter_complex", SOURCE_FILTER, "-t", std::to_string(seconds)};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(out.string());
    if (testing::run_process(argv).exit_code != 0) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", out.c_str());
        std::exit(1);
    }
}

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

struct Run {
    double seconds = 0;        // wall-clock time
    double cpu_seconds = 0;    // processor time of all the measuring process's threads
    double audio_seconds = 0;  // length of the audio
    long peak_kb = 0;          // VmHWM of the measuring process
    long start_kb = 0;         // VmRSS before the file was opened
    float lufs = 0;
    std::size_t silences = 0;
    bool ok = false;
};

enum class Road { Decode, Segments, OnePass };

// Runs in a child process, so that VmHWM belongs to this one measurement.
Run measure_in_child(const std::filesystem::path& file, Road road) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Run r;
        r.start_kb = status_kb("VmRSS:");
        auto t0 = Clock::now();
        auto decoder = audio::Decoder::open(std::move(*audio::FileSource::open(file)));
        if (decoder) {
            r.audio_seconds = static_cast<double>((*decoder)->total_duration().value_or(std::chrono::nanoseconds{}).count()) / 1e9;
            if (road == Road::Decode) {
                std::vector<float> buf(8192);
                while (true) {
                    auto n = (*decoder)->read(buf);
                    if (!n || *n == 0) break;
                }
                r.ok = true;
            } else {
                auto m = loudness::analyze(
                    **decoder, [](std::int64_t, const EpisodeAnalysis&) { return true; }, 1,
                    [] { return std::chrono::steady_clock::now(); },
                    road == Road::OnePass ? loudness::ONE_PASS : loudness::measure_threads());
                if (m && std::holds_alternative<EpisodeAnalysis>(*m)) {
                    r.ok = true;
                    r.lufs = std::get<EpisodeAnalysis>(*m).loudness_lufs;
                    r.silences = std::get<EpisodeAnalysis>(*m).silences.size();
                } else if (!m) {
                    std::fprintf(stderr, "analysis failed: %s\n", m.error().text.c_str());
                }
            }
        } else {
            std::fprintf(stderr, "open failed: %s\n", decoder.error().text.c_str());
        }
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        r.peak_kb = status_kb("VmHWM:");
        if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Run r;
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.ok = false;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return r;
}

double time_ffmpeg_ebur128(const std::filesystem::path& file) {
    auto t0 = Clock::now();
    testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-af", "ebur128=peak=true",
                          "-f", "null", "-"});
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double load_average() {
    double load = -1;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

// Three runs of the program's road (median and worst), then one pass and ffmpeg when
// `compare`, one after the other on the same file.
void report(const std::string& name, const std::filesystem::path& file, bool compare) {
    Run decode = measure_in_child(file, Road::Decode);
    std::vector<Run> runs;
    for (int i = 0; i < (compare ? 3 : 1); ++i) runs.push_back(measure_in_child(file, Road::Segments));
    if (!decode.ok || std::any_of(runs.begin(), runs.end(), [](const Run& r) { return !r.ok; })) {
        std::printf("%s: failed\n", name.c_str());
        return;
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const Run& r = runs[runs.size() / 2];
    const Run& worst = runs.back();
    std::printf("analyze_%s_speed: %.0f x realtime\n", name.c_str(), r.audio_seconds / r.seconds);
    std::printf("analyze_%s_time: %.2f s\n", name.c_str(), r.seconds);
    if (compare) std::printf("analyze_%s_time_worst: %.2f s\n", name.c_str(), worst.seconds);
    // The work itself, whatever the load: on an idle machine the time nears the larger of
    // the decoding and this over the threads.
    std::printf("analyze_%s_cpu: %.2f s\n", name.c_str(), r.cpu_seconds);
    std::printf("analyze_%s_peak: %.1f MB\n", name.c_str(), r.peak_kb / 1024.0);
    std::printf("analyze_%s_peak_above_start: %.1f MB\n", name.c_str(), (r.peak_kb - r.start_kb) / 1024.0);
    std::printf("decode_%s_speed: %.0f x realtime\n", name.c_str(), decode.audio_seconds / decode.seconds);
    std::printf("decode_%s_time: %.2f s\n", name.c_str(), decode.seconds);
    std::printf("decode_%s_cpu: %.2f s\n", name.c_str(), decode.cpu_seconds);
    std::printf("analyze_%s_loudness: %.2f LUFS\n", name.c_str(), r.lufs);
    std::printf("analyze_%s_silences: %zu count\n", name.c_str(), r.silences);
    if (compare) {
        Run one = measure_in_child(file, Road::OnePass);
        if (one.ok) {
            std::printf("analyze_one_pass_%s_time: %.2f s\n", name.c_str(), one.seconds);
            std::printf("analyze_one_pass_%s_cpu: %.2f s\n", name.c_str(), one.cpu_seconds);
            std::printf("analyze_one_pass_%s_peak: %.1f MB\n", name.c_str(), one.peak_kb / 1024.0);
            std::printf("analyze_one_pass_%s_loudness: %.2f LUFS\n", name.c_str(), one.lufs);
            std::printf("analyze_one_pass_%s_silences: %zu count\n", name.c_str(), one.silences);
        }
        double ff = time_ffmpeg_ebur128(file);
        std::printf("ffmpeg_ebur128_%s_speed: %.0f x realtime\n", name.c_str(), r.audio_seconds / ff);
        std::printf("ffmpeg_ebur128_%s_time: %.2f s\n", name.c_str(), ff);
    }
    std::printf("load_average_after_%s: %.2f load\n", name.c_str(), load_average());
    std::fflush(stdout);
}

}  // namespace

int main() {
    testing::TempDir dir;
    make_episode(dir / "hour.mp3", 3600, {"-c:a", "libmp3lame", "-b:a", "128k"});
    make_episode(dir / "hour.m4a", 3600, {"-c:a", "aac", "-b:a", "128k"});
    // Three hours: the one-hour file three times over, copied without re-encoding.
    if (testing::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "2", "-i",
                              (dir / "hour.mp3").string(), "-c", "copy", (dir / "three.mp3").string()})
            .exit_code != 0)
        return 1;

    std::printf("analyze_threads: %u count\n", loudness::measure_threads());
    std::printf("load_average_before: %.2f load\n", load_average());
    report("mp3", dir / "hour.mp3", true);
    report("aac", dir / "hour.m4a", true);
    report("mp3_3h", dir / "three.mp3", false);
    return 0;
}
