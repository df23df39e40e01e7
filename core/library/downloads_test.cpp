#include "core/library/downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <string>
#include <vector>

#include "core/db/reads.h"
#include "core/download/download.h"
#include "core/library/playback.h"
#include "core/library/test_library.h"
#include "core/paths.h"

using namespace tidelark;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t NOW = 1'800'000'000;

// One download of a test: its place in the newest-first order (0 newest),
// whether it was asked for by hand, played, and how old it is.
struct Dl {
    bool manual = false;
    bool played = false;
    std::optional<std::int64_t> age = 3600;  // seconds since completion; none = recorded before the column
};

class Downloads : public tidelark::testing::EpisodeLibraryTest {
protected:
    // A podcast with one download per entry, the first entry newest; each
    // has a real file (and a cover beside it) inside the download folder.
    std::vector<std::int64_t> podcast_with(const std::vector<Dl>& downloads_list, const std::string& retention,
                                           bool subscribed = true) {
        const auto p = add_podcast({.title = "Show " + std::to_string(++shows_), .subscribed = subscribed,
                                    .retention = retention});
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < downloads_list.size(); ++i) {
            const auto& d = downloads_list[i];
            const auto file = downloads() / ("Show " + std::to_string(shows_)) / ("e" + std::to_string(i) + ".mp3");
            touch(file);
            touch(fs::path(file).replace_extension("cover"));
            char day[40];
            std::snprintf(day, sizeof day, "2024-01-%02zuT08:00:00+00:00", 28 - i);
            ids.push_back(add_episode(
                p, {.title = "E" + std::to_string(i), .published = std::string(day), .is_played = d.played,
                    .downloaded = true, .download_path = file.string(), .download_manual = d.manual,
                    .downloaded_at = d.age ? std::optional<std::int64_t>(NOW - *d.age) : std::nullopt}));
        }
        return ids;
    }
    std::vector<std::int64_t> run_policy(std::optional<std::int64_t> spare = std::nullopt) {
        auto deleted = library::apply_download_policy(*lib, NOW, spare);
        EXPECT_TRUE(deleted) << deleted.error().text;
        return deleted ? *deleted : std::vector<std::int64_t>{};
    }
    Episode read(std::int64_t id) { return *library::episode_or_not_found(*lib, id); }
    // Whether the download is gone everywhere: columns cleared and file deleted.
    bool gone(std::int64_t id, const std::string& path) {
        Episode e = read(id);
        return !e.downloaded && !e.download_path && !e.download_manual && !e.downloaded_at && !fs::exists(path);
    }
    void set_policy(settings::DownloadDeletePolicy policy) {
        ASSERT_TRUE(settings::set_download_delete_policy(db(), policy));
    }
    void queue(std::int64_t id) { exec("INSERT INTO queue (episode_id, position) VALUES (" + std::to_string(id) + ", 0)"); }
    static std::vector<std::int64_t> pick(const std::vector<std::int64_t>& ids, std::vector<std::size_t> at) {
        std::vector<std::int64_t> out;
        for (auto i : at) out.push_back(ids[i]);
        return out;
    }

    int shows_ = 0;
};

// The retention rules count automatic downloads only, newest first, and
// never touch a manual one. A rule that counts manual downloads, keeps the
// oldest instead of the newest, or deletes manual ones fails a row.
TEST_F(Downloads, RetentionKeepsTheNewestAutomaticDownloads) {
    set_policy(settings::DownloadDeletePolicy::Never);
    const Dl a{}, m{.manual = true};
    struct Case {
        const char* name;
        std::string retention;
        std::vector<Dl> downloads;
        std::vector<std::size_t> deleted;  // positions, newest first
    };
    const Case cases[] = {
        {"last 3 of five", "last_3", {a, a, a, a, a}, {3, 4}},
        {"last 3, second newest manual", "last_3", {a, m, a, a, a}, {4}},
        {"last 3, manual ones interleaved", "last_3", {m, a, m, a, m, a, a, m}, {6}},
        {"last 5 of seven", "last_5", {a, a, a, a, a, a, a}, {5, 6}},
        {"last 5, manual ones interleaved", "last_5", {a, m, a, a, m, a, a, a, m}, {7}},
        {"unlimited", "unlimited", {a, a, a, a, a, a}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ids = podcast_with(c.downloads, c.retention);
        auto want = pick(ids, c.deleted);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(run_policy(), want);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const bool expect_gone = std::find(c.deleted.begin(), c.deleted.end(), i) != c.deleted.end();
            EXPECT_EQ(read(ids[i]).downloaded, !expect_gone) << "position " << i;
        }
        exec("UPDATE podcasts SET download_retention = 'unlimited'");  // the next case runs alone
    }
}

// Downloads published at the same time count in the order they were stored:
// of four, the last stored goes under last 3, every run alike.
TEST_F(Downloads, RetentionOrdersEquallyPublishedDownloadsByTheirStoring) {
    set_policy(settings::DownloadDeletePolicy::Never);
    const auto p = add_podcast({.title = "Same day", .retention = "last_3"});
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        const auto file = downloads() / ("same" + std::to_string(i) + ".mp3");
        touch(file);
        ids.push_back(add_episode(p, {.published = "2024-01-05T08:00:00+00:00", .downloaded = true,
                                      .download_path = file.string(), .downloaded_at = NOW - 60}));
    }
    EXPECT_EQ(run_policy(), std::vector<std::int64_t>{ids[3]});
}

// Queue only deletes an automatic download that is not queued, played or not.
TEST_F(Downloads, RetentionQueueOnly) {
    set_policy(settings::DownloadDeletePolicy::Never);
    const auto ids = podcast_with({{}, {}, {.manual = true}}, "queue_only");
    queue(ids[0]);
    EXPECT_EQ(run_policy(), std::vector<std::int64_t>{ids[1]});
}

// The global policy with and without keeping manual downloads, and the
// seven-day boundary: exactly 604,800 s goes, one second less stays, a
// download without completion time never goes by age.
TEST_F(Downloads, GlobalPolicy) {
    using P = settings::DownloadDeletePolicy;
    struct Case {
        const char* name;
        P policy;
        std::optional<std::string> keep_manual;  // stored text, none = no row
        std::vector<Dl> downloads;
        std::vector<std::size_t> deleted;
    };
    const Case cases[] = {
        {"after played keeps manual by default", P::AfterPlayed, std::nullopt,
         {{.played = true}, {.manual = true, .played = true}, {}}, {0}},
        {"after played, keep manual true", P::AfterPlayed, "true",
         {{.played = true}, {.manual = true, .played = true}}, {0}},
        {"after played, keep manual false", P::AfterPlayed, "false",
         {{.played = true}, {.manual = true, .played = true}, {.manual = true}}, {0, 1}},
        {"after seven days", P::AfterSevenDays, std::nullopt,
         {{.age = 604'800}, {.age = 604'799}, {.age = std::nullopt}, {.manual = true, .age = 900'000}}, {0}},
        {"after seven days, manual too", P::AfterSevenDays, "false", {{.manual = true, .age = 604'800}}, {0}},
        {"never", P::Never, "false", {{.played = true, .age = 9'999'999}}, {}},
        {"manual", P::Manual, "false", {{.played = true, .age = 9'999'999}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM settings WHERE key = 'keep_manual_downloads'");
        if (c.keep_manual) {
            exec("INSERT INTO settings (key, value) VALUES ('keep_manual_downloads', '" + *c.keep_manual + "')");
        }
        set_policy(c.policy);
        const auto ids = podcast_with(c.downloads, "unlimited");
        EXPECT_EQ(run_policy(), pick(ids, c.deleted));
        exec("UPDATE episodes SET downloaded = 0");  // the next case runs alone
    }
}

// The resume point of playback and the download that has just completed
// survive rules that would delete them.
TEST_F(Downloads, LastEpisodeAndSpareSurvive) {
    set_policy(settings::DownloadDeletePolicy::AfterPlayed);
    const auto ids = podcast_with({{}, {}, {}, {.played = true}, {.played = true}, {.played = true}}, "last_3");
    ASSERT_TRUE(settings::set_last_episode_id(db(), ids[3]));
    EXPECT_EQ(run_policy(ids[5]), std::vector<std::int64_t>{ids[4]});
    EXPECT_TRUE(read(ids[3]).downloaded);
    EXPECT_TRUE(read(ids[5]).downloaded);
}

// Downloads of a podcast that is no longer subscribed stay under every rule.
TEST_F(Downloads, UnsubscribedPodcastUntouched) {
    set_policy(settings::DownloadDeletePolicy::AfterSevenDays);
    ASSERT_TRUE(settings::set_keep_manual_downloads(db(), false));
    const auto ids = podcast_with({{}, {}, {}, {.played = true, .age = 9'999'999}, {.manual = true, .age = 9'999'999}},
                                  "last_3", false);
    EXPECT_TRUE(run_policy().empty());
    for (auto id : ids) EXPECT_TRUE(read(id).downloaded);
}

// A completed download is recorded with its path, manual flag and time, the
// pending mark goes, and the policy run spares it even when its rule would not.
TEST_F(Downloads, FinishedDownloadIsRecordedAndSpared) {
    set_policy(settings::DownloadDeletePolicy::Never);
    const auto ids = podcast_with({{}, {}, {}}, "last_3");
    const auto p = *read(ids[0]).podcast_id;
    const auto old = add_episode(p, {.title = "Alt", .published = "2020-01-01T00:00:00+00:00",
                                     .auto_download_pending = true});
    auto path = library::download_path_for(*lib, old);
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_TRUE(fs::is_directory(fs::path(*path).parent_path()));
    EXPECT_NE(path->find("[" + std::to_string(old) + "]"), std::string::npos);
    touch(*path);
    auto finished = library::download_finished(*lib, old, *path, false);
    ASSERT_TRUE(finished) << finished.error().text;
    EXPECT_TRUE(finished->downloaded);
    EXPECT_EQ(finished->download_path, *path);
    EXPECT_FALSE(finished->auto_download_pending);
    ASSERT_TRUE(finished->downloaded_at);
    // The next run without the spare applies last 3 to it.
    EXPECT_EQ(*library::apply_download_policy(*lib, *finished->downloaded_at, std::nullopt),
              std::vector<std::int64_t>{old});
}

// Deletion touches only regular files inside the download folder. A stored
// path outside it, a link inside it that points out, and a linked folder
// inside it are left alone; the columns are cleared in every case, also when
// the file was already removed by hand.
TEST_F(Downloads, DeleteTouchesOnlyFilesInsideTheFolder) {
    const auto p = add_podcast();
    const auto outside = dir / "outside" / "keep.mp3";
    touch(outside);
    const auto link = downloads() / "Show" / "link.mp3";
    fs::create_directories(link.parent_path());
    fs::create_symlink(outside, link);
    const auto linked_folder = downloads() / "linked";
    fs::create_directory_symlink(outside.parent_path(), linked_folder);
    const auto inside = downloads() / "Show" / "inside.mp3";
    touch(inside);
    struct Case {
        const char* name;
        fs::path stored;
        bool file_survives;
    };
    const Case cases[] = {
        {"inside", inside, false},
        {"outside", outside, true},
        {"escape by dot-dot", downloads() / ".." / "outside" / "keep.mp3", true},
        {"link to outside", link, true},
        {"through a linked folder", linked_folder / "keep.mp3", true},
        {"already gone", downloads() / "Show" / "gone.mp3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = add_episode(p, {.downloaded = true, .download_path = c.stored.string(),
                                        .download_manual = true, .downloaded_at = NOW});
        auto after = library::delete_download(*lib, id);
        ASSERT_TRUE(after) << after.error().text;
        EXPECT_FALSE(after->downloaded);
        EXPECT_FALSE(after->download_path);
        EXPECT_FALSE(after->download_manual);
        EXPECT_FALSE(after->downloaded_at);
        EXPECT_EQ(fs::exists(c.stored), c.file_survives);
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(link));
}

// Deleting a download removes its cover beside it too; deleting all removes
// every download and counts them; storage counts only files that exist.
TEST_F(Downloads, DeleteAllAndStorage) {
    const auto ids = podcast_with({{}, {.manual = true}, {}}, "unlimited");
    const auto gone_path = *read(ids[2]).download_path;
    fs::remove(gone_path);
    auto usage = library::storage_usage(*lib);
    ASSERT_TRUE(usage) << usage.error().text;
    EXPECT_EQ(*usage, (StorageUsage{2, 8}));

    const auto path0 = *read(ids[0]).download_path;
    auto count = library::delete_all_downloads(*lib);
    ASSERT_TRUE(count) << count.error().text;
    EXPECT_EQ(*count, 3);
    EXPECT_TRUE(gone(ids[0], path0));
    EXPECT_FALSE(fs::exists(fs::path(path0).replace_extension("cover")));
    EXPECT_EQ(*library::storage_usage(*lib), (StorageUsage{0, 0}));
}

// Without a local file the episode's embedded cover in the artwork folder is
// its cover and goes with the download; a guard that only knew the download
// folder would leave it behind.
TEST_F(Downloads, DeleteRemovesTheEmbeddedCover) {
    const auto id = add_episode(add_podcast(), {.downloaded = true,
                                                .download_path = (downloads() / "Show" / "x.mp3").string()});
    touch(paths::embedded_cover_path(id), "png");
    ASSERT_TRUE(library::delete_download(*lib, id));
    EXPECT_FALSE(fs::exists(paths::embedded_cover_path(id)));
}

// The cover of a download: absent (and no folder made) without a picture
// address; otherwise the podcast's address and the download name with ".cover".
TEST_F(Downloads, CoverDownloadTarget) {
    const auto bare = add_episode(add_podcast({.title = "Kahl"}));
    auto none = library::cover_download_target(*lib, bare);
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(downloads() / "Kahl"));

    const auto p = add_podcast({.title = "Bild", .image_url = " https://img.example/p.jpg "});
    const auto id = add_episode(p, {.title = "Eins", .image_url = "  "});
    auto target = library::cover_download_target(*lib, id);
    ASSERT_TRUE(target && *target);
    EXPECT_EQ((*target)->image_url, "https://img.example/p.jpg");
    EXPECT_EQ((*target)->path, (downloads() / "Bild" / ("Eins [" + std::to_string(id) + "].cover")).string());
    EXPECT_TRUE(fs::is_directory(downloads() / "Bild"));
}

// Candidates: pending, not downloaded, not played, of subscribed podcasts,
// podcasts in title order ignoring case, newest first; queue only takes
// queued episodes only.
TEST_F(Downloads, AutoDownloadCandidates) {
    const auto zeta = add_podcast({.title = "zeta"});
    const auto alpha = add_podcast({.title = "Alpha", .retention = "queue_only"});
    const auto gone = add_podcast({.title = "Beta", .subscribed = false});
    const auto z_old = add_episode(zeta, {.published = "2024-01-01T00:00:00+00:00", .auto_download_pending = true});
    const auto z_new = add_episode(zeta, {.published = "2024-02-01T00:00:00+00:00", .auto_download_pending = true});
    const auto z_undated = add_episode(zeta, {.auto_download_pending = true});
    add_episode(zeta, {.is_played = true, .auto_download_pending = true});
    add_episode(zeta, {.downloaded = true, .auto_download_pending = true});
    add_episode(zeta, {});
    const auto a_queued = add_episode(alpha, {.auto_download_pending = true});
    add_episode(alpha, {.auto_download_pending = true});
    add_episode(gone, {.auto_download_pending = true});
    queue(a_queued);

    auto candidates = library::auto_download_candidates(*lib);
    ASSERT_TRUE(candidates) << candidates.error().text;
    const std::vector<AutoDownloadCandidate> want = {
        {alpha, a_queued}, {zeta, z_new}, {zeta, z_old}, {zeta, z_undated}};
    EXPECT_EQ(*candidates, want);
}

// Entering the queue marks an episode only when its podcast downloads queued
// episodes and it is neither played nor downloaded.
TEST_F(Downloads, AutoDownloadPendingMark) {
    struct Case {
        const char* auto_download;
        bool played;
        bool downloaded;
        bool marked;
    };
    const Case cases[] = {
        {"queue_added", false, false, true}, {"both", false, false, true},       {"new_episode", false, false, false},
        {"never", false, false, false},      {"queue_added", true, false, false}, {"queue_added", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.auto_download) + (c.played ? " played" : "") + (c.downloaded ? " downloaded" : ""));
        const auto id = add_episode(add_podcast({.auto_download = c.auto_download}),
                                    {.is_played = c.played, .downloaded = c.downloaded});
        ASSERT_TRUE(library::set_auto_download_pending(*lib, id));
        EXPECT_EQ(read(id).auto_download_pending, c.marked);
    }
    auto missing = library::set_auto_download_pending(*lib, 4711);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Episode 4711 nicht gefunden");
}

}  // namespace
