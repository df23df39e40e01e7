// Feed parsing speed and memory: the whole fetch-side parse (format detection,
// transcoding, DOM, mapping and the second pass) over a generated 10 MB feed
// with 5,000 items, and over any feed files given as arguments.
//   bench_feed_parse [--write PATH] [FILE...]
// --write stores the generated feed, so that other parsers can read the same file.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/feed_generator.h"
#include "feed/feed.h"

using namespace tidelark;

namespace {

// A value in kB from /proc/self/status ("VmHWM", "VmRSS").
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Result {
    double mb_s = 0;
    double peak_mb = 0;
    std::size_t episodes = 0;
    bool ok = false;
};

Result measure(const std::string& body, int runs) {
    Result r;
    // Peak memory: one run after a reset, growth of the high-water mark over the resident size.
    malloc_trim(0);  // hand freed memory back, so that an earlier run does not hide this one's peak
    reset_peak();
    long before = status_kb("VmRSS:");
    {
        auto parsed = feed::parse_fetched_body("https://bench.example/feed.xml", body);
        r.ok = parsed.has_value();
        if (parsed) r.episodes = parsed->episodes.size();
    }
    r.peak_mb = static_cast<double>(status_kb("VmHWM:") - before) / 1024.0;
    std::vector<double> secs;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto parsed = feed::parse_fetched_body("https://bench.example/feed.xml", body);
        secs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(secs.begin(), secs.end());
    r.mb_s = static_cast<double>(body.size()) / 1e6 / secs[secs.size() / 2];
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    std::string write_path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--write" && i + 1 < argc) write_path = argv[++i];
        else files.push_back(a);
    }
    std::string feed_text = bench::generate_podcast_feed(5000, 10 * 1000 * 1000);
    if (!write_path.empty()) std::ofstream(write_path, std::ios::binary) << feed_text;

    Result r = measure(feed_text, 7);
    if (!r.ok || r.episodes != 5000) {
        std::fprintf(stderr, "generated feed did not parse into 5000 episodes (%zu)\n", r.episodes);
        return 1;
    }
    std::printf("feed_parse_size: %.1f MB\n", static_cast<double>(feed_text.size()) / 1e6);
    std::printf("feed_parse_mb_s: %.0f MB/s\n", r.mb_s);
    std::printf("feed_parse_peak: %.1f MB\n", r.peak_mb);

    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        Result f = measure(s.str(), 5);
        std::printf("feed_parse_file %s: %.0f MB/s, peak %.1f MB, %zu episodes%s\n", path.c_str(), f.mb_s, f.peak_mb,
                    f.episodes, f.ok ? "" : " (failed)");
    }
    return 0;
}
