// The position save of the playback tick (once a second while playing) on the
// generated large library: the episode's state row and its outbox change in
// one small transaction. Target: under 2 ms a save.

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/support/large_library.h"
#include "core/db/queue.h"
#include "core/library/finish.h"
#include "core/library/library.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;

constexpr int TICKS = 3'000;
constexpr std::int64_t DURATION_MS = 3'600'000;

}  // namespace

int main() {
    testing::TempDir dir;
    bench::LargeLibrarySource source;
    source.flush = true;
    auto opened = bench::open_large_library(dir.path(), source);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    Library& lib = opened->library;
    auto queue = db::queue(lib.db);
    if (!queue || queue->empty()) {
        std::fprintf(stderr, "the generated library has no queue\n");
        return 1;
    }
    const std::int64_t playing = *queue->front().id;

    std::vector<double> ms;
    ms.reserve(TICKS);
    for (int tick = 1; tick <= TICKS; ++tick) {
        bench::Stopwatch watch;
        auto saved = library::save_position(lib, playing, tick * 1000LL, DURATION_MS, playing);
        ms.push_back(watch.ms());
        if (!saved) {
            std::fprintf(stderr, "save: %s\n", saved.error().text.c_str());
            return 1;
        }
        if (saved->episode.is_played) {
            std::fprintf(stderr, "the save finished the episode at tick %d\n", tick);
            return 1;
        }
    }
    // The first save also pays for the statement preparation.
    bench::print_figure("position_save_first", ms.front(), "ms");
    ms.erase(ms.begin());
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    bench::print_figure("position_save_mean", sum / static_cast<double>(ms.size()), "ms");
    bench::print_figure("position_save_median", ms[ms.size() / 2], "ms");
    bench::print_figure("position_save_p99", ms[ms.size() * 99 / 100], "ms");
    bench::print_figure("position_save_max", ms.back(), "ms");
    return 0;
}
