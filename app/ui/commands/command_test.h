#pragma once
// The fixture of the command tests: a window state on a real library in a
// temporary folder (also the data and download folder), the recording fakes,
// list refills that load the queue and inbox rows from the library, and a
// state whose player follow-up and measurement start are recorded instead of
// run (they belong to the playback commands).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/testing/ui_fixture.h"
#include "core/db/listings.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/settings/settings.h"
#include "testing/scoped_env.h"

namespace tidelark::ui::testing {

inline std::string describe(const HeadAction& action) {
    if (auto* play = std::get_if<HeadAction::Play>(&action.value)) return "play " + std::to_string(play->episode_id);
    if (std::holds_alternative<HeadAction::Empty>(action.value)) return "empty";
    if (auto* blocked = std::get_if<HeadAction::OfflineBlocked>(&action.value)) {
        return "offline " + std::to_string(blocked->episode_id);
    }
    return "keep";
}

class CommandState : public UiState {
public:
    using UiState::UiState;
    std::vector<std::string> heads;     // every play_queue_head, described
    std::vector<std::string> measured;  // every ensure_loudness_analysis, by episode id
    void play_queue_head(const HeadAction& action) override { heads.push_back(describe(action)); }
    void ensure_loudness_analysis(std::int64_t episode_id, MeasureSource) override {
        measured.push_back(std::to_string(episode_id));
    }
};

class CommandTest : public UiStateTest<CommandState> {
protected:
    void SetUp() override {
        env.set("XDG_DATA_HOME", (dir.path() / "data").string());
        UiStateTest<CommandState>::SetUp();
        if (HasFatalFailure()) return;
        prepare();
    }

    // Starts over on a fresh library (for the next case of a table).
    void rebuild() {
        build_state();
        prepare();
    }

    void prepare() {
        ASSERT_TRUE(settings::set_download_folder(library().db, downloads().string()));
        view->on_refresh_queue_list = [](UiState& s) {
            auto rows = db::queue(s.library.db);
            ASSERT_TRUE(rows);
            s.queue_ids.clear();
            for (const auto& e : *rows) s.queue_ids.push_back(e.id);
        };
        view->on_refresh_inbox_list = [](UiState& s) {
            auto rows = db::inbox(s.library.db);
            ASSERT_TRUE(rows);
            s.inbox_ids.clear();
            for (const auto& e : *rows) s.inbox_ids.push_back(e.id);
        };
        view->on_reload_views = [this](UiState& s) {
            view->on_refresh_queue_list(s);
            view->on_refresh_inbox_list(s);
        };
    }

    std::filesystem::path downloads() const { return dir / "downloads"; }

    std::int64_t add_podcast(const std::string& title = "Show", const std::string& auto_download = "never",
                             const std::string& retention = "unlimited") {
        auto stmt = library().db.prepare_uncached(
            "INSERT INTO podcasts (title, feed_url, subscribed, auto_download, download_retention) "
            "VALUES (?1, ?2, 1, ?3, ?4)");
        stmt->bind_all(title, "https://feeds.example/" + std::to_string(++feeds_), auto_download, retention);
        EXPECT_TRUE(stmt->run());
        return library().db.last_insert_rowid();
    }

    std::int64_t add_episode(std::int64_t podcast_id, const std::string& title, const std::string& audio_url = "") {
        auto stmt = library().db.prepare_uncached(
            "INSERT INTO episodes (podcast_id, title, audio_url) VALUES (?1, ?2, ?3)");
        stmt->bind_all(podcast_id, title, audio_url.empty() ? "https://cdn.example/" + title + ".mp3" : audio_url);
        EXPECT_TRUE(stmt->run());
        return library().db.last_insert_rowid();
    }

    Episode stored(std::int64_t id) {
        auto e = db::episode(library().db, id);
        EXPECT_TRUE(e && *e) << id;
        return e && *e ? **e : Episode{};
    }
    void select(std::int64_t id) { state().selection = stored(id); }
    void play(std::int64_t id) { state().current_episode = stored(id); }

    // Queues the episodes in this order and refills the queue list.
    void queue(const std::vector<std::int64_t>& ids) {
        for (const auto id : ids) ASSERT_TRUE(db::queue_push_back(library().db, id));
        state().refresh_queue_list();
    }
    std::vector<std::int64_t> queue_order() {
        auto rows = db::queue(library().db);
        std::vector<std::int64_t> ids;
        for (const auto& e : *rows) ids.push_back(*e.id);
        return ids;
    }
    std::string said() const { return view->status(StatusField::Announcement); }
    std::string progress() const { return view->status(StatusField::Progress); }

    tidelark::testing::ScopedEnv env;

private:
    int feeds_ = 0;
};

}  // namespace tidelark::ui::testing
