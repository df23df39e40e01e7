/*
 * Gives episode and download tests a library whose data and download folders both sit under the
 * fixture's temporary directory. Setup redirects the data folder first, opens the library, then
 * stores the download folder as a setting. Tests describe rows by the fields they care about,
 * insert the podcast before its episodes, and create audio files separately when a row should have
 * one on disk.
 */
#pragma once
// The library fixture extended for the tests of the episode and download
// state: the data folder and the download folder lie inside it, and small
// helpers write podcasts and episodes with the columns a test cares about.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/library/library.h"
#include "core/settings/settings.h"
#include "testing/library_fixture.h"
#include "testing/scoped_env.h"

namespace tidelark::testing {

// Fields left alone keep these defaults. Designated initialisers must follow the declaration
// order. The feed URL is absent because `add_podcast` generates it.
struct PodcastRow {
    std::string title = "Show";
    bool subscribed = true;
    std::string retention = "unlimited";
    std::string auto_download = "never";
    std::optional<std::string> image_url = std::nullopt;
    std::optional<double> speed = std::nullopt;
    std::int64_t intro_skip_ms = 0;
};

// The download fields are independent: `downloaded = true` neither fills `download_path` nor
// creates a file, so a test can build inconsistent states on purpose.
struct EpisodeRow {
    std::string title = "Folge";
    std::optional<std::string> published = std::nullopt;
    std::optional<std::string> guid = std::nullopt;
    std::optional<std::string> image_url = std::nullopt;
    std::int64_t last_position = 0;
    std::int64_t duration = 0;
    bool is_played = false;
    bool downloaded = false;
    std::optional<std::string> download_path = std::nullopt;
    bool download_manual = false;
    std::optional<std::int64_t> downloaded_at = std::nullopt;
    bool auto_download_pending = false;
};

class EpisodeLibraryTest : public LibraryTest {
protected:
    void SetUp() override {
        // Must precede the base setup, or a data path resolved there would come from the real
        // environment.
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        LibraryTest::SetUp();
        // Needs the open database, hence after the base setup.
        ASSERT_TRUE(settings::set_download_folder(db(), downloads().string()));
    }

    // Only computes the path; the folder appears once something such as `touch` creates it.
    std::filesystem::path downloads() const { return dir.path() / "downloads"; }

    std::int64_t scalar(const std::string& sql) {
        auto stmt = db().prepare_uncached(sql);
        EXPECT_TRUE(stmt) << sql;
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return stmt->column_int64(0);
    }

    std::int64_t add_podcast(const PodcastRow& p = {}) {
        auto stmt = db().prepare_uncached(
            "INSERT INTO podcasts (title, feed_url, subscribed, download_retention, auto_download, image_url, "
            "speed, intro_skip_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        stmt->bind_all(p.title, "https://feeds.example/" + std::to_string(++feeds_), p.subscribed, p.retention,
                       p.auto_download, p.image_url, p.speed, p.intro_skip_ms);
        EXPECT_TRUE(stmt->run());
        return db().last_insert_rowid();
    }

    std::int64_t add_episode(std::int64_t podcast_id, const EpisodeRow& e = {}) {
        auto stmt = db().prepare_uncached(
            "INSERT INTO episodes (podcast_id, title, audio_url, published, guid, image_url, last_position, "
            "duration, is_played, downloaded, download_path, download_manual, downloaded_at, "
            "auto_download_pending) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
        // The number runs across podcasts: one episode in each of two podcasts gives 1.mp3 and
        // 2.mp3, so audio URLs never collide within a test.
        stmt->bind_all(podcast_id, e.title, "https://cdn.example/" + std::to_string(++audio_) + ".mp3", e.published,
                       e.guid, e.image_url, e.last_position, e.duration, e.is_played, e.downloaded,
                       e.download_path, e.download_manual, e.downloaded_at, e.auto_download_pending);
        EXPECT_TRUE(stmt->run());
        return db().last_insert_rowid();
    }

    // Writes a small file (and its folders).
    static void touch(const std::filesystem::path& path, const std::string& bytes = "data") {
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before the caller looks at the file. An existing file is replaced; the default content
        // is 4 bytes long.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    ScopedEnv env;

private:
    // GoogleTest builds a new fixture object for each test, so both counters restart at 0 and the
    // generated URLs don't depend on test order.
    int feeds_ = 0;
    int audio_ = 0;
};

}  // namespace tidelark::testing
