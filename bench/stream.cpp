// Streaming: the time from asking for a stream on a loopback server throttled
// to 1 MB/s until the first decoded frames come out of the decoder (the
// read-ahead and the format probe included), and until the first samples come
// out of the playback source (time-stretch pipeline included); and measuring a
// one-hour episode as a loopback stream against the same file on disk. The
// MP3 files (128 kbit/s stereo, as podcasts are) are made with Debian's ffmpeg
// into a temporary folder at run time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/audio/decoder.h"
#include "core/audio/open.h"
#include "core/audio/stretch_source.h"
#include "core/audio/stream_reader.h"
#include "core/measure/measure.h"
#include "core/runtime/runtime.h"
#include "testing/ffmpeg_tool.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;
using Clock = std::chrono::steady_clock;

// Mixes a tone with pink noise and mutes the first second of each ten: at t = 10.5 mod(t,10) is
// 0.5, not above 1, so the volume is 0; at t = 15 it is 1. The expression depends on t, so it
// needs eval=frame; by default the filter evaluates it once.
void make_episode(const std::filesystem::path& out, int seconds) {
    const std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:r=44100", "-f", "lavfi", "-i",
        "anoisesrc=r=44100:a=0.05:c=pink", "-filter_complex",
        "[0][1]amix=2,volume='gt(mod(t,10),1)':eval=frame,aformat=channel_layouts=stereo", "-t",
        std::to_string(seconds), "-c:a", "libmp3lame", "-b:a", "128k", out.string()};
    if (testing::run_process(argv).exit_code != 0) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", out.c_str());
        std::exit(1);
    }
}

// Loads the whole file, so that the server answers from memory and disk reads do not slow the
// stream.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Rounds down to whole milliseconds: 12.9 ms gives 12.
long ms_since(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

int main() {
    testing::TempDir dir;
    const auto short_file = dir / "short.mp3";
    const auto hour_file = dir / "hour.mp3";
    // At 128 kbit/s, 600 seconds are about 9.6 MB, which take nearly ten seconds at the throttled
    // rate. An opening that waited for the whole file would stand out at once.
    make_episode(short_file, 600);
    make_episode(hour_file, 3600);

    testing::HttpServer server;
    server.on("/short.mp3", testing::Reply::bytes(read_file(short_file), "audio/mpeg").throttle(1'000'000));
    // Not throttled, so that the comparison with the file on disk shows the cost of streaming and
    // not a bandwidth limit.
    server.on("/hour.mp3", testing::Reply::bytes(read_file(hour_file), "audio/mpeg"));

    // Median of five openings each.
    std::vector<long> first_audio;
    std::vector<long> first_playable;
    for (int i = 0; i < 5; ++i) {
        // The clock starts before the connection is made, and each repeat opens a new reader, so
        // no repeat gains from data an earlier one has read.
        const auto start = Clock::now();
        auto reader = audio::StreamReader::open(server.url("/short.mp3"));
        if (!reader) {
            std::fprintf(stderr, "stream: %s\n", reader.error().text.c_str());
            return 1;
        }
        auto built = audio::build_stream_source(std::move(*reader), 1.0f, 0);
        if (!built) {
            std::fprintf(stderr, "stream: %s\n", built.error().c_str());
            return 1;
        }
        std::vector<float> out(4096);
        // A single read that returns any samples ends the measurement; the buffer need not be
        // full.
        if (built->source->read(out) == 0) {
            std::fprintf(stderr, "stream: no audio\n");
            return 1;
        }
        first_playable.push_back(ms_since(start));
    }
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        auto reader = audio::StreamReader::open(server.url("/short.mp3"));
        if (!reader) {
            std::fprintf(stderr, "stream: %s\n", reader.error().text.c_str());
            return 1;
        }
        auto decoder = audio::Decoder::open(std::move(*reader));
        if (!decoder) {
            std::fprintf(stderr, "stream: %s\n", decoder.error().text.c_str());
            return 1;
        }
        std::vector<float> out(4096);
        // value_or(0) treats a decoding error like an empty read, so both end the run.
        if ((*decoder)->read(out).value_or(0) == 0) {
            std::fprintf(stderr, "stream: no audio\n");
            return 1;
        }
        first_audio.push_back(ms_since(start));
    }
    // The medians are taken by index, which needs sorted values: 5 / 2 = 2 is the third of five.
    std::sort(first_audio.begin(), first_audio.end());
    std::sort(first_playable.begin(), first_playable.end());
    std::printf("stream_first_audio_1mbps: %ld ms\n", first_audio[first_audio.size() / 2]);
    std::printf("stream_first_playable_1mbps: %ld ms\n", first_playable[first_playable.size() / 2]);

    // Returns true for each progress report and does no work of its own, so it adds next to
    // nothing to the two timings.
    const loudness::ProgressCallback keep_going = [](std::int64_t, const EpisodeAnalysis&) { return true; };
    auto start = Clock::now();
    auto from_file = measure::measure_file(hour_file, keep_going, 1);
    const long file_ms = ms_since(start);
    // Created between the two timings, so that its startup counts in neither.
    runtime::Runtime runtime;
    start = Clock::now();
    auto from_stream = measure::measure_episode(runtime, server.url("/hour.mp3"), keep_going, 1);
    const long stream_ms = ms_since(start);
    if (!from_file || !from_stream) {
        // At least one of the two has failed here. If it is not the file, it must be the stream,
        // so error() is never called on a success.
        std::fprintf(stderr, "measure: %s\n", (!from_file ? from_file : from_stream).error().text.c_str());
        return 1;
    }
    // A difference is only reported: both times are still printed and the exit code stays 0.
    if (*from_file != *from_stream) std::fprintf(stderr, "measure: stream and file differ\n");
    std::printf("measure_1h_file: %ld ms\n", file_ms);
    std::printf("measure_1h_stream: %ld ms\n", stream_ms);
    return 0;
}
