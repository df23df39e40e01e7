#pragma once
// The window's state on a real library with podcasts and episodes written
// the way a test needs them, a scripted player, and a view whose selection
// follows select_episode the way the window's does.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/ui/testing/ui_fixture.h"
#include "core/db/listings.h"
#include "core/db/reads.h"
#include "core/settings/settings.h"

namespace tidelark::ui::testing {

struct PodcastSpec {
    std::string title = "Show";
    std::optional<double> speed;
    std::int64_t intro_skip_ms = 0;
};

struct EpisodeSpec {
    std::string title = "Folge";
    std::optional<std::string> audio_url;  // default: an address that is never fetched
    bool local_file = false;               // a downloaded file in the download folder
    std::int64_t last_position = 0;
    std::int64_t duration = 0;
    std::string chapters_json = "[]";
    std::optional<std::string> transcript_url;
    std::optional<std::string> chapters_url;
};

class PlaybackTest : public UiStateTest<> {
protected:
    void SetUp() override {
        UiStateTest<>::SetUp();
        if (HasFatalFailure()) return;
        prepare();
    }

    // After every build_state: the download folder, and a view that selects.
    void prepare() {
        ASSERT_TRUE(settings::set_download_folder(library().db, (dir / "downloads").string()));
        view->on_select_episode = [](UiState& state, std::int64_t id) {
            auto episode = db::episode(state.library.db, id);
            if (episode && *episode) state.selection = **episode;
        };
        // As the window reloads: the podcasts alone, their episodes on demand.
        view->on_reload_views = [](UiState& state) { state.read_podcast_lists(); };
    }

    std::int64_t add_podcast(const PodcastSpec& p = {}) {
        auto stmt = library().db.prepare_uncached(
            "INSERT INTO podcasts (title, feed_url, subscribed, speed, intro_skip_ms, auto_download) "
            "VALUES (?1, ?2, 1, ?3, ?4, 'never')");
        stmt->bind_all(p.title, "https://feeds.example/" + std::to_string(++feeds_), p.speed, p.intro_skip_ms);
        EXPECT_TRUE(stmt->run());
        return library().db.last_insert_rowid();
    }

    std::int64_t add_episode(std::int64_t podcast_id, const EpisodeSpec& e = {}) {
        const std::string url = e.audio_url.value_or("http://127.0.0.1:9/" + std::to_string(++audio_) + ".mp3");
        std::optional<std::string> path;
        if (e.local_file) {
            const auto file = dir / "downloads" / ("file-" + std::to_string(++audio_) + ".mp3");
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << "audio";
            path = file.string();
        }
        auto stmt = library().db.prepare_uncached(
            "INSERT INTO episodes (podcast_id, title, audio_url, downloaded, download_path, last_position, "
            "duration, chapters_json, transcript_url, chapters_url) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        stmt->bind_all(podcast_id, e.title, url, path.has_value(), path, e.last_position, e.duration,
                       e.chapters_json, e.transcript_url, e.chapters_url);
        EXPECT_TRUE(stmt->run());
        return library().db.last_insert_rowid();
    }

    Episode stored(std::int64_t id) {
        auto episode = db::episode(library().db, id);
        EXPECT_TRUE(episode && *episode);
        return episode && *episode ? **episode : Episode{};
    }

    void select(std::int64_t id) { state().selection = stored(id); }

    std::string said() const { return view->status(StatusField::Announcement); }

private:
    int feeds_ = 0;
    int audio_ = 0;
};

}  // namespace tidelark::ui::testing
