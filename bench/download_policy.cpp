// The episode and download state on the generated large library (100,000
// episodes, 2,000 downloaded files): the playback record of a downloaded
// episode, the automatic-download candidates, the retention and deletion
// policy run, and deleting all 2,000 downloads. Prints one "name: value unit"
// line per figure.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/large_library.h"
#include "core/library/downloads.h"
#include "core/library/library.h"
#include "core/library/playback.h"
#include "core/settings/settings.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

using namespace tidelark;
namespace fs = std::filesystem;

namespace {

template <class T>
T need(Result<T> r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().text.c_str());
        std::exit(1);
    }
    return std::move(*r);
}
void need(const Result<void>& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().text.c_str());
        std::exit(1);
    }
}

std::int64_t scalar(Library& lib, const char* sql) {
    auto stmt = need(lib.db.prepare_uncached(sql), "prepare");
    need(stmt.step(), "step");
    return stmt.column_int64(0);
}

// A generated library, opened, with its set-up writes checkpointed into the
// database file so that no timed step pays for them.
Library open_generated(const fs::path& root, bench::LargeLibrary& generated) {
    generated = need(bench::generate_large_library(root), "generate");
    auto lib = need(library::open_at(generated.database), "open");
    return lib;
}
void settle(Library& lib) { need(lib.db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint"); }

// The file system's own share: as many empty files as there are downloads,
// deleted one by one with nothing else around.
double unlink_floor_ms(const fs::path& dir, std::int64_t n) {
    fs::create_directories(dir);
    std::vector<fs::path> files;
    for (std::int64_t i = 0; i < n; ++i) {
        files.push_back(dir / ("f" + std::to_string(i)));
        std::ofstream{files.back()};
    }
    bench::Stopwatch watch;
    for (const auto& f : files) ::unlink(f.c_str());
    return watch.ms();
}

}  // namespace

int main() {
    tidelark::testing::TempDir dir;
    tidelark::testing::ScopedEnv env;

    bench::LargeLibrary generated;
    auto lib = open_generated(dir.path() / "first", generated);
    env.set("XDG_DATA_HOME", generated.data_home.string());
    // Automatic downloads on for every podcast, one unplayed episode in 40 waiting.
    need(lib.db.execute_batch("UPDATE podcasts SET auto_download = 'both';"
                              "UPDATE episodes SET auto_download_pending = 1 WHERE id % 40 = 0 AND downloaded = 0 "
                              "AND is_played = 0;"
                              "UPDATE podcasts SET download_retention = 'queue_only' WHERE id % 10 = 0"),
         "pending");
    settle(lib);

    const std::int64_t downloaded = scalar(lib, "SELECT id FROM episodes WHERE downloaded = 1 ORDER BY id LIMIT 1");
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        bench::Stopwatch watch;
        auto item = need(library::playback_item(lib, downloaded), "playback_item");
        times.push_back(watch.ms());
        if (!item.is_local) {
            std::fprintf(stderr, "playback_item: the download was not found\n");
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("playback_item: %.3f ms\n", times[times.size() / 2]);
    std::printf("playback_item_max: %.3f ms\n", times.back());

    bench::Stopwatch candidates_watch;
    auto candidates = need(library::auto_download_candidates(lib), "candidates");
    bench::print_figure("auto_download_candidates", candidates_watch.ms(), "ms");
    bench::print_figure("auto_download_candidates_count", static_cast<double>(candidates.size()), "episodes");

    // Retention last 5 everywhere and AfterPlayed over the 2,000 downloads.
    need(lib.db.execute_batch("UPDATE podcasts SET download_retention = 'last_5'"), "retention");
    need(settings::set_download_delete_policy(lib.db, settings::DownloadDeletePolicy::AfterPlayed), "policy");
    settle(lib);
    const auto before = scalar(lib, "SELECT COUNT(*) FROM episodes WHERE downloaded = 1");
    bench::Stopwatch policy_watch;
    auto deleted = need(library::apply_download_policy(lib, 1'800'000'000, std::nullopt), "policy run");
    bench::print_figure("download_policy_2000", policy_watch.ms(), "ms");
    bench::print_figure("download_policy_downloads", static_cast<double>(before), "downloads");
    bench::print_figure("download_policy_deleted", static_cast<double>(deleted.size()), "downloads");

    // Deleting all needs all 2,000 again: a second library.
    bench::LargeLibrary second;
    auto lib2 = open_generated(dir.path() / "second", second);
    env.set("XDG_DATA_HOME", second.data_home.string());
    settle(lib2);
    const auto all_before = scalar(lib2, "SELECT COUNT(*) FROM episodes WHERE downloaded = 1");
    bench::Stopwatch all_watch;
    auto all = need(library::delete_all_downloads(lib2), "delete all");
    bench::print_figure("delete_all_downloads_2000", all_watch.ms(), "ms");
    bench::print_figure("unlink_2000_floor", unlink_floor_ms(dir.path() / "floor", all_before), "ms");
    if (all != all_before || scalar(lib2, "SELECT COUNT(*) FROM episodes WHERE downloaded = 1") != 0) {
        std::fprintf(stderr, "delete all: %lld of %lld deleted\n", static_cast<long long>(all),
                     static_cast<long long>(all_before));
        return 1;
    }
    return 0;
}
