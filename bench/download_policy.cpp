// The episode and download state on a large library: the playback record of
// one episode, the retention and deletion policy run and deleting all
// downloads with 2,000 downloaded files, and the automatic-download
// candidates. Prints one "name: value unit" line per figure.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/library/downloads.h"
#include "core/library/library.h"
#include "core/library/playback.h"
#include "core/settings/settings.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

using namespace tidelark;
namespace fs = std::filesystem;

namespace {

constexpr int PODCASTS = 500;
constexpr int EPISODES_PER_PODCAST = 100;     // 50,000 episodes
constexpr int DOWNLOADING_PODCASTS = 100;     // each with 20 downloads: 2,000 files
constexpr int DOWNLOADS_PER_PODCAST = 20;
constexpr int PENDING_PER_PODCAST = 4;        // 2,000 episodes waiting for an automatic download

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

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Podcasts with descriptions and episodes; the first podcasts hold the downloads.
void generate(Library& lib) {
    need(lib.db.execute_batch("BEGIN"), "begin");
    auto podcast = need(lib.db.prepare_uncached("INSERT INTO podcasts (id, title, feed_url, download_retention, "
                                                "auto_download, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
                        "prepare");
    auto episode = need(lib.db.prepare_uncached(
                            "INSERT INTO episodes (id, podcast_id, title, audio_url, guid, published, description, "
                            "auto_download_pending, duration) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 3600000)"),
                        "prepare");
    const std::string description(800, 'x');
    std::int64_t id = 0;
    for (int p = 1; p <= PODCASTS; ++p) {
        podcast.bind_all(p, "Podcast " + std::to_string(PODCASTS - p), "https://feeds.example/" + std::to_string(p),
                         "unlimited", "both", description);
        need(podcast.run(), "podcast");
        need(podcast.reset(), "reset");
        for (int e = 0; e < EPISODES_PER_PODCAST; ++e) {
            ++id;
            char day[40];
            std::snprintf(day, sizeof day, "20%02d-%02d-%02dT06:00:00+00:00", 24 - e / 300, 12 - (e / 28) % 12,
                          28 - e % 28);
            episode.bind_all(id, p, "Folge " + std::to_string(e), "https://cdn.example/" + std::to_string(id) + ".mp3",
                             "guid-" + std::to_string(id), std::string(day), description, e < PENDING_PER_PODCAST);
            need(episode.run(), "episode");
            need(episode.reset(), "reset");
        }
    }
    need(lib.db.execute_batch("INSERT INTO queue (episode_id, position) SELECT id, id FROM episodes WHERE id % 97 = 0;"
                              "COMMIT"),
         "queue");
}

// Gives the first podcasts 20 downloads each, with a small file per download.
void make_downloads(Library& lib, const fs::path& folder) {
    need(lib.db.execute_batch("BEGIN"), "begin");
    auto stmt = need(lib.db.prepare_uncached("UPDATE episodes SET downloaded = 1, download_path = ?1, "
                                             "download_manual = ?2, downloaded_at = ?3 WHERE id = ?4"),
                     "prepare");
    for (int p = 1; p <= DOWNLOADING_PODCASTS; ++p) {
        const fs::path dir = folder / ("Podcast " + std::to_string(PODCASTS - p));
        fs::create_directories(dir);
        for (int e = 0; e < DOWNLOADS_PER_PODCAST; ++e) {
            const std::int64_t id = static_cast<std::int64_t>(p - 1) * EPISODES_PER_PODCAST + e + 1;
            const fs::path file = dir / ("Folge " + std::to_string(e) + " [" + std::to_string(id) + "].mp3");
            std::ofstream(file) << "audio";
            stmt.bind_all(file.string(), e % 7 == 3, std::int64_t{1'700'000'000} + e, id);
            need(stmt.run(), "download");
            need(stmt.reset(), "reset");
        }
    }
    need(lib.db.execute_batch("COMMIT"), "commit");
}

// Writes the set-up's changes into the database file, so that a timed step
// does not pay for checkpointing what the set-up wrote.
void settle(Library& lib) { need(lib.db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint"); }

// The file system's own share: 2,000 files written as the downloads are and
// deleted one by one, with nothing else around.
double unlink_floor_ms(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<fs::path> files;
    for (int i = 0; i < DOWNLOADING_PODCASTS * DOWNLOADS_PER_PODCAST; ++i) {
        files.push_back(dir / ("f" + std::to_string(i)));
        std::ofstream(files.back()) << "audio";
    }
    const auto start = std::chrono::steady_clock::now();
    for (const auto& f : files) ::unlink(f.c_str());
    return ms_since(start);
}

std::int64_t count(Library& lib, const char* sql) {
    auto stmt = need(lib.db.prepare_uncached(sql), "prepare");
    need(stmt.step(), "step");
    return stmt.column_int64(0);
}

}  // namespace

int main() {
    tidelark::testing::TempDir dir;
    tidelark::testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", (dir.path() / "data").string());
    auto lib = need(library::open_at(dir / "bench.db"), "open");
    const fs::path folder = dir.path() / "downloads";
    need(settings::set_download_folder(lib.db, folder.string()), "folder");
    generate(lib);
    make_downloads(lib, folder);
    settle(lib);

    // The playback record of a downloaded episode, median of 200 calls.
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto item = need(library::playback_item(lib, 1 + (i % DOWNLOADS_PER_PODCAST)), "playback_item");
        times.push_back(ms_since(start));
        if (!item.is_local) {
            std::fprintf(stderr, "playback_item: the download was not found\n");
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("playback_item: %.3f ms\n", times[times.size() / 2]);
    std::printf("playback_item_max: %.3f ms\n", times.back());

    auto start = std::chrono::steady_clock::now();
    auto candidates = need(library::auto_download_candidates(lib), "candidates");
    std::printf("auto_download_candidates: %.1f ms\n", ms_since(start));
    std::printf("auto_download_candidates_count: %zu episodes\n", candidates.size());

    // Retention last 5 and AfterPlayed on 2,000 downloads: 15 of every 20 go
    // by retention less the manual ones, and the played ones by the policy.
    need(lib.db.execute_batch("UPDATE podcasts SET download_retention = 'last_5';"
                              "UPDATE episodes SET is_played = 1 WHERE downloaded = 1 AND id % 5 = 0"),
         "retention");
    need(settings::set_download_delete_policy(lib.db, settings::DownloadDeletePolicy::AfterPlayed), "policy");
    settle(lib);
    start = std::chrono::steady_clock::now();
    auto deleted = need(library::apply_download_policy(lib, 1'800'000'000, std::nullopt), "policy run");
    std::printf("download_policy_2000: %.1f ms\n", ms_since(start));
    std::printf("download_policy_deleted: %zu downloads\n", deleted.size());

    need(lib.db.execute_batch("UPDATE episodes SET downloaded = 0, download_path = NULL WHERE downloaded = 1"),
         "reset");
    // A fresh folder, so that every file is written the same way as in the floor figure.
    const fs::path second = dir.path() / "downloads2";
    need(settings::set_download_folder(lib.db, second.string()), "folder");
    make_downloads(lib, second);
    settle(lib);
    start = std::chrono::steady_clock::now();
    auto all = need(library::delete_all_downloads(lib), "delete all");
    std::printf("delete_all_downloads_2000: %.1f ms\n", ms_since(start));
    std::printf("unlink_2000_floor: %.1f ms\n", unlink_floor_ms(dir.path() / "floor"));
    if (all != DOWNLOADING_PODCASTS * DOWNLOADS_PER_PODCAST || count(lib, "SELECT COUNT(*) FROM episodes WHERE downloaded = 1") != 0) {
        std::fprintf(stderr, "delete all: %lld deleted\n", static_cast<long long>(all));
        return 1;
    }
    return 0;
}
