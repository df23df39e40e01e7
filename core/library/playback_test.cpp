#include "core/library/playback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/db/analysis.h"
#include "core/download/download.h"
#include "core/library/test_library.h"
#include "core/paths.h"

using namespace tidelark;
namespace fs = std::filesystem;

namespace {

class Playback : public tidelark::testing::EpisodeLibraryTest {
protected:
    Episode read(std::int64_t id) {
        auto e = library::episode_or_not_found(*lib, id);
        EXPECT_TRUE(e) << (e ? "" : e.error().text);
        return *e;
    }
    fs::path download_name(std::int64_t id, bool with_id) {
        Episode e = read(id);
        return download::file_name(downloads(), "Show", e.title, e.audio_url, with_id, id);
    }
};

// The history rules in one table: repeats at the end collapse, repeats
// elsewhere stay, and the oldest entry goes beyond the cap of 50.
TEST_F(Playback, HistoryPushes) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> pushes;
        std::vector<std::int64_t> want;
    };
    std::vector<std::int64_t> sixty, last_fifty;
    for (std::int64_t i = 1; i <= 60; ++i) sixty.push_back(i);
    for (std::int64_t i = 11; i <= 60; ++i) last_fifty.push_back(i);
    const Case cases[] = {
        {"repeat at the end collapses", {1, 2, 2, 3}, {1, 2, 3}},
        {"repeat elsewhere stays", {1, 2, 2, 3, 2}, {1, 2, 3, 2}},
        {"cap of fifty keeps the newest", sixty, last_fifty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib->history->episode_ids.clear();
        for (auto id : c.pushes) library::push_history(*lib, id);
        library::push_history(*lib, std::nullopt);  // an absent id changes nothing
        EXPECT_EQ(lib->history->episode_ids, c.want);
    }
}

// Walking back skips the current episode and deleted ones; only a consuming
// walk cuts the history, a peek leaves it whole.
TEST_F(Playback, HistoryWalksBack) {
    auto p = add_podcast();
    const auto e1 = add_episode(p), e2 = add_episode(p), e3 = add_episode(p);
    struct Case {
        const char* name;
        bool consume;
        bool delete_second;
        std::optional<std::int64_t> want;
        std::vector<std::int64_t> left;
    };
    const Case cases[] = {
        {"consuming walk", true, false, e2, {e1}},
        {"peek", false, false, e2, {e1, e2, e3}},
        {"deleted episode skipped", true, true, e1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib->history->episode_ids = {e1, e2, e3};
        if (c.delete_second) exec("DELETE FROM episodes WHERE id = " + std::to_string(e2));
        auto got = library::previous_from_history(*lib, e3, c.consume);
        ASSERT_TRUE(got) << got.error().text;
        EXPECT_EQ(*got, c.want);
        EXPECT_EQ(lib->history->episode_ids, c.left);
    }
    // Nothing qualifies: absent, and a consuming walk empties the list.
    lib->history->episode_ids = {e3, e3 + 100};
    auto none = library::previous_from_history(*lib, e3, true);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_TRUE(lib->history->episode_ids.empty());
}

// File addresses: blanks, brackets, non-ASCII bytes and a backslash (a plain
// character in a POSIX name) are escaped; a relative path becomes absolute.
TEST_F(Playback, FileUrlTable) {
    struct Case {
        fs::path path;
        std::string want;
    };
    const Case cases[] = {
        {"/data/My Show/Ep 1 [42].cover", "file:///data/My%20Show/Ep%201%20%5B42%5D.cover"},
        {"/m\xC3\xBCsik/a.mp3", "file:///m%C3%BCsik/a.mp3"},
        {"/a\\b/c.mp3", "file:///a%5Cb/c.mp3"},
        {"/keep-._~:/x", "file:///keep-._~:/x"},
        {"/q?x#y%z&=+", "file:///q%3Fx%23y%25z%26%3D%2B"},
        {"", "file:///"},
    };
    for (const auto& c : cases) EXPECT_EQ(library::file_url(c.path), c.want) << c.path;
    EXPECT_EQ(library::file_url("rel/x.cover"), library::file_url(fs::current_path() / "rel/x.cover"));
}

// The local file is found under every name a download may carry, and only
// as a regular file: a stale flag, a folder or a link does not count.
TEST_F(Playback, LocalFileCandidates) {
    auto p = add_podcast();
    struct Case {
        const char* name;
        int layout;  // 0 stored path, 1 suffix name, 2 plain name, 3 nothing, 4 folder, 5 link
        int expect;  // index of the expected path among the candidates; -1 none
    };
    const Case cases[] = {
        {"stored path", 0, 0},   {"name with id", 1, 1},   {"name without id", 2, 2},
        {"flag but no file", 3, -1}, {"a folder", 4, -1}, {"a link", 5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = dir.path() / ("elsewhere" + std::to_string(c.layout)) / "a.mp3";
        const auto id = add_episode(p, {.title = "Folge " + std::to_string(c.layout), .downloaded = true,
                                        .download_path = stored.string()});
        const fs::path candidates[] = {stored, download_name(id, true), download_name(id, false)};
        switch (c.layout) {
            case 0: touch(stored); break;
            case 1: touch(candidates[1]); break;
            case 2: touch(candidates[2]); break;
            case 4: fs::create_directories(candidates[1]); break;
            case 5:
                touch(dir / "target.mp3");
                fs::create_directories(candidates[1].parent_path());
                fs::create_symlink(dir / "target.mp3", candidates[1]);
                break;
        }
        auto local = library::local_file(*lib, read(id));
        ASSERT_TRUE(local) << local.error().text;
        if (c.expect < 0) {
            EXPECT_FALSE(*local);
        } else {
            EXPECT_EQ(*local, candidates[c.expect]);
        }
    }
}

// The playback record: a file beats the address, the image falls back to the
// podcast's, an existing cover file wins as artwork, the start is the saved
// position else the intro skip, the speed the podcast's else the global one.
TEST_F(Playback, PlaybackItemFields) {
    ASSERT_TRUE(settings::set_speed(db(), 1.5));
    auto p = add_podcast({.image_url = "  https://img.example/show.jpg ", .intro_skip_ms = 30000});
    auto streamed = add_episode(p, {.title = "Stream", .image_url = " ", .duration = 90000});
    auto item = library::playback_item(*lib, streamed);
    ASSERT_TRUE(item) << item.error().text;
    EXPECT_EQ(item->source, read(streamed).audio_url);
    EXPECT_FALSE(item->is_local);
    EXPECT_EQ(item->image_url, "https://img.example/show.jpg");
    EXPECT_EQ(item->artwork, "https://img.example/show.jpg");
    EXPECT_EQ(item->start_ms, 30000);
    EXPECT_EQ(item->speed, 1.5);
    EXPECT_EQ(item->duration_ms, 90000);
    EXPECT_EQ(item->podcast_title, "Show");

    auto fast = add_podcast({.title = "Fast", .speed = 2.0});
    auto local = add_episode(fast, {.title = "Lokal", .image_url = "https://img.example/ep.jpg",
                                    .last_position = 4000});
    const auto file = download::file_name(downloads(), "Fast", "Lokal", read(local).audio_url, true, local);
    touch(file);
    touch(fs::path(file).replace_extension("cover"));
    item = library::playback_item(*lib, local);
    ASSERT_TRUE(item) << item.error().text;
    EXPECT_EQ(item->source, file.string());
    EXPECT_TRUE(item->is_local);
    EXPECT_EQ(item->image_url, "https://img.example/ep.jpg");
    EXPECT_EQ(item->artwork, library::file_url(fs::path(file).replace_extension("cover")));
    EXPECT_EQ(item->start_ms, 4000);
    EXPECT_EQ(item->speed, 2.0);
}

// Unknown ids and orphaned episodes fail with the texts the status bar shows.
TEST_F(Playback, MissingEpisodeAndPodcastTexts) {
    auto missing = library::playback_item(*lib, 4711);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Episode 4711 nicht gefunden");
    exec("PRAGMA foreign_keys = OFF");
    auto orphan = add_episode(9999);
    auto r = library::playback_item(*lib, orphan);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Episode ohne Podcast: " + std::to_string(orphan));
}

// The cover probe in order: a cover file, then an image address, then the
// probe mark, then a probe of the file or of the address.
TEST_F(Playback, CoverProbeDecisions) {
    auto bare = add_podcast();
    auto pictured = add_podcast({.title = "Bild", .image_url = "https://img.example/p.jpg"});

    auto streamed = add_episode(bare, {.title = "Stream"});
    auto probe = library::cover_probe(*lib, streamed);
    ASSERT_TRUE(probe) << probe.error().text;
    EXPECT_EQ(*probe, (CoverProbe{CoverProbe::Probe{read(streamed).audio_url,
                                                    paths::embedded_cover_path(streamed).string(), false}}));

    auto local = add_episode(bare, {.title = "Lokal"});
    touch(download_name(local, true));
    probe = library::cover_probe(*lib, local);
    ASSERT_TRUE(probe);
    EXPECT_EQ(*probe, (CoverProbe{CoverProbe::Probe{download_name(local, true).string(),
                                                    fs::path(download_name(local, true)).replace_extension("cover"),
                                                    true}}));

    EXPECT_EQ(*library::cover_probe(*lib, add_episode(pictured)), CoverProbe{CoverProbe::Skip{}});
    ASSERT_TRUE(db::set_artwork_checked_at(db(), streamed));
    EXPECT_EQ(*library::cover_probe(*lib, streamed), CoverProbe{CoverProbe::Skip{}});

    touch(paths::embedded_cover_path(streamed), "jpeg");
    EXPECT_EQ(*library::cover_probe(*lib, streamed),
              CoverProbe{CoverProbe::Known{library::file_url(paths::embedded_cover_path(streamed))}});
}

// Storing a found picture writes the probe mark first; an empty picture is
// not written, a real one replaces an older file byte for byte.
TEST_F(Playback, StoreEmbeddedCover) {
    auto id = add_episode(add_podcast());
    const auto target = paths::embedded_cover_path(id);
    auto none = library::store_embedded_cover(*lib, id, target, std::vector<std::uint8_t>{});
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_FALSE(*none);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(*db::artwork_checked(db(), id));

    touch(target, "old picture that is longer");
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0x00, 0x01};
    auto url = library::store_embedded_cover(*lib, id, target, bytes);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(*url, library::file_url(target));
    std::ifstream in(target, std::ios::binary);
    std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, bytes);
}

}  // namespace
