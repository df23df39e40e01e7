// Two devices of one account, each a window state on a library of its own
// with a credential store of its own, kept in step through one fake sync
// server by the window's own sync command (menu id 6006).

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/state/ui_state.h"
#include "app/ui/testing/fakes.h"
#include "core/db/listings.h"
#include "core/db/outbox.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/library/finish.h"
#include "core/library/queue.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"
#include "testing/temp_dir.h"

namespace tidelark::ui::testing {
namespace {

constexpr int MENU_SYNC = 6006;
const std::string FEED = "https://feeds.example/show";

// One device: its window state and the fakes around it. Everything it does
// runs with its own credential store installed, as if it were its own process.
class Device {
public:
    Device(const std::filesystem::path& folder, tidelark::testing::FakeSyncServer& server, const std::string& name)
        : folder_(folder), store_(std::make_shared<secrets::MemoryStore>()) {
        std::filesystem::create_directories(folder);
        auto opened = library::open_at(folder / "library.db");
        EXPECT_TRUE(opened) << opened.error().text;
        auto v = std::make_unique<FakeView>();
        auto p = std::make_unique<FakeAudioPlayer>();
        auto j = std::make_unique<FakeJobSpawner>();
        view = v.get();
        player = p.get();
        spawner = j.get();
        v->on_select_episode = [](UiState& s, std::int64_t id) {
            auto episode = db::episode(s.library.db, id);
            if (episode && *episode) s.selection = **episode;
        };
        v->on_reload_views = [](UiState& s) {
            auto podcasts = db::subscribed_podcasts_with_episodes(s.library.db);
            if (podcasts) s.podcasts = std::move(*podcasts);
        };
        UiPorts ports{std::move(v),
                      std::make_unique<FakeDialogs>(),
                      std::make_unique<FakeNotifier>(),
                      std::make_unique<FakeBrowser>(),
                      std::make_unique<FakeClipboard>(),
                      std::make_unique<FakeClock>(),
                      std::move(j)};
        state = std::make_unique<UiState>(std::move(*opened), std::move(ports), std::move(p), 1);
        state->connectivity_check_urls.clear();

        act([&] {
            sql("INSERT INTO podcasts (title, feed_url, subscribed) VALUES ('Show', '" + FEED + "', 1)");
            for (const char* title : {"E1", "E2", "E3"}) {
                const auto file = folder / (std::string(title) + ".mp3");
                std::ofstream(file) << "audio";
                sql(std::string("INSERT INTO episodes (podcast_id, title, guid, audio_url, duration, downloaded, "
                                "download_path) VALUES (1, '") +
                    title + "', 'guid-" + title + "', 'https://media.example/" + title + ".mp3', 3600000, 1, '" +
                    file.string() + "')");
            }
            ASSERT_TRUE(db::write_setting(db(), library::KEY_SERVER_URL, server.base_url()));
            ASSERT_TRUE(library::store_sign_in(db(), server.create_account("acct-1", name)));
        });
    }

    // Runs `step` with this device's credential store in place.
    template <class Step>
    void act(Step&& step) {
        auto previous = secrets::install_store(store_);
        step();
        secrets::install_store(previous);
    }

    // The sync command, its job and its result.
    void sync() {
        act([&] {
            state->on_menu(MENU_SYNC);
            spawner->run_all();
            state->drain_messages();
        });
    }

    db::Db& db() { return state->library.db; }
    void sql(const std::string& statement) { ASSERT_TRUE(db().execute_batch(statement)) << statement; }
    std::int64_t id_of(const std::string& title) {
        auto stmt = db().prepare_uncached("SELECT id FROM episodes WHERE title = ?1");
        stmt->bind_all(title);
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << title;
        return stmt->column_int64(0);
    }
    std::vector<std::string> queue_titles() {
        std::vector<std::string> titles;
        auto queued = db::queue(db());
        EXPECT_TRUE(queued);
        if (queued) {
            for (const auto& e : *queued) titles.push_back(e.title);
        }
        return titles;
    }
    std::string said() const { return view->status(StatusField::Announcement); }
    std::filesystem::path file_of(const std::string& title) const { return folder_ / (title + ".mp3"); }

    std::unique_ptr<UiState> state;
    FakeView* view = nullptr;
    FakeAudioPlayer* player = nullptr;
    FakeJobSpawner* spawner = nullptr;

private:
    std::filesystem::path folder_;
    std::shared_ptr<secrets::MemoryStore> store_;
};

TEST(SyncTwoDevices, QueueOrderAndPositionFromOneDeviceReachTheOtherAndItsPlayer) {
    // Catches changes that do not travel through the window's own sync (the
    // command, the job, the applied result), and a player on the second
    // device that keeps playing what is no longer first in the queue.
    tidelark::testing::TempDir dir;
    tidelark::testing::FakeSyncServer server;
    Device a(dir.path() / "a", server, "dev-a");
    Device b(dir.path() / "b", server, "dev-b");

    // A's queue goes up with the first sync of its account.
    a.act([&] {
        for (const char* title : {"E1", "E2", "E3"}) ASSERT_TRUE(db::queue_push_back(a.db(), a.id_of(title)));
    });
    a.sync();
    ASSERT_EQ(a.said(), "Sync: 4 sent, 0 positions, 0 queue, 0 settings applied");
    b.sync();
    ASSERT_THAT(b.queue_titles(), ::testing::ElementsAre("E1", "E2", "E3"));

    // B plays E1 at 10 s.
    b.state->current_episode = *db::episode(b.db(), b.id_of("E1")).value();
    b.player->sink = true;
    b.player->set_position_ms(10000);

    // On A the second episode moves to the front and is listened to up to 12:34.
    a.act([&] {
        const std::int64_t e2 = a.id_of("E2");
        auto moved = library::queue_move(a.state->library, e2, -1, std::nullopt);
        ASSERT_TRUE(moved && *moved);
        ASSERT_TRUE(library::save_position(a.state->library, e2, 754000, 3600000, std::nullopt));
    });
    ASSERT_THAT(a.queue_titles(), ::testing::ElementsAre("E2", "E1", "E3"));
    a.sync();

    b.sync();
    EXPECT_THAT(b.queue_titles(), ::testing::ElementsAre("E2", "E1", "E3"));
    auto e2_on_b = db::episode(b.db(), b.id_of("E2"));
    ASSERT_TRUE(e2_on_b && *e2_on_b);
    EXPECT_EQ((*e2_on_b)->last_position, 754000);
    // B's player follows the new head, from where A left it.
    ASSERT_TRUE(b.state->current_episode);
    EXPECT_EQ(b.state->current_episode->title, "E2");
    EXPECT_THAT(b.player->calls, ::testing::Contains("play_file(" + b.file_of("E2").string() + ", 754000)"));
}

std::optional<std::string> setting_of(Device& d, std::string_view key) {
    auto value = db::setting(d.db(), key);
    EXPECT_TRUE(value);
    return value ? *value : std::nullopt;
}

TEST(SyncTwoDevices, OwnAcknowledgedChangeIsNotUndoneByAnOlderOnePulledAfterIt) {
    // Catches a device that takes its own change back when its pull brings
    // an older change of the same queue entry from the other device, in the
    // same run and in a later run after the pull of the pushing run failed:
    // the two queues would then differ for good. The server pages through its
    // log, so the older removal does reach the device that queued the episode.
    struct Case {
        const char* name;
        bool first_pull_fails;
    };
    for (const Case& c : {Case{"same run", false}, Case{"pull of the pushing run fails", true}}) {
        SCOPED_TRACE(c.name);
        tidelark::testing::TempDir dir;
        tidelark::testing::FakeSyncServer server;
        server.pull_every_version();
        Device a(dir.path() / "a", server, "dev-a");
        Device b(dir.path() / "b", server, "dev-b");
        a.act([&] {
            for (const char* title : {"E1", "E2", "E3"}) ASSERT_TRUE(db::queue_push_back(a.db(), a.id_of(title)));
        });
        a.sync();
        b.sync();
        ASSERT_THAT(b.queue_titles(), ::testing::ElementsAre("E1", "E2", "E3"));

        // A takes E2 out of its queue and syncs; then B, which has not pulled
        // that yet, takes E2 out and puts it back at the front: the later
        // change of E2's queue entry in the server's order.
        a.act([&] { ASSERT_TRUE(library::remove_from_queue(a.state->library, a.id_of("E2"), std::nullopt)); });
        a.sync();
        b.act([&] {
            ASSERT_TRUE(library::remove_from_queue(b.state->library, b.id_of("E2"), std::nullopt));
            ASSERT_TRUE(library::queue_add(b.state->library, b.id_of("E2")));
        });
        if (c.first_pull_fails) {
            server.script_once("GET", "/v1/sync", tidelark::testing::SyncReply::error(500, "internal", "kaputt"));
            b.sync();
            ASSERT_THAT(b.said(), ::testing::HasSubstr("kaputt"));
            // B's change was taken: it is not pending any more.
            auto pending = db::outbox_len(b.db());
            ASSERT_TRUE(pending);
            EXPECT_EQ(*pending, 0);
        }
        b.sync();
        EXPECT_THAT(b.queue_titles(), ::testing::ElementsAre("E2", "E1", "E3"));

        a.sync();
        EXPECT_THAT(a.queue_titles(), ::testing::ElementsAre("E2", "E1", "E3"));
        b.sync();
        EXPECT_THAT(b.queue_titles(), ::testing::ElementsAre("E2", "E1", "E3"));
        // Once a pull has passed the removal, nothing of it is kept.
        EXPECT_EQ(setting_of(b, library::KEY_ACKED_CHANGES).value_or(""), "");
    }
}

TEST(SyncTwoDevices, AccountDeletedAndRecreatedGetsTheLibraryAgainForTheNextDevice) {
    // Catches a device that, paired again into a recreated (empty) account,
    // keeps its old cursor and bootstrap state: the new account would then
    // only get the changes still pending, and a device joining it later
    // would start without the first device's podcasts and queue.
    tidelark::testing::TempDir dir;
    tidelark::testing::FakeSyncServer server;
    Device a(dir.path() / "a", server, "dev-a");
    const std::string extra = "https://feeds.example/extra";
    a.act([&] {
        a.sql("INSERT INTO podcasts (title, feed_url, subscribed) VALUES ('Extra', '" + extra + "', 1)");
        for (const char* title : {"E2", "E3"}) ASSERT_TRUE(db::queue_push_back(a.db(), a.id_of(title)));
    });
    a.sync();
    ASSERT_GT(server.revision("acct-1"), 1);

    // The account goes at the server; A learns it at its next sync.
    server.delete_account("acct-1");
    a.act([&] { ASSERT_TRUE(library::queue_add(a.state->library, a.id_of("E1"))); });
    a.sync();
    ASSERT_EQ(setting_of(a, library::KEY_AUTH_STATE), "reauth_required");

    // The user pairs A again into the account made anew, then C joins it.
    a.act([&] { ASSERT_TRUE(library::store_sign_in(a.db(), server.create_account("acct-1", "dev-a2"))); });
    a.sync();
    a.sync();
    Device c(dir.path() / "c", server, "dev-c");
    c.sync();

    auto podcasts = db::subscribed_podcasts_with_episodes(c.db());
    ASSERT_TRUE(podcasts);
    std::vector<std::string> feeds;
    for (const auto& p : *podcasts) feeds.push_back(p.feed_url);
    EXPECT_THAT(feeds, ::testing::UnorderedElementsAre(FEED, extra));
    // E1 went to the front of A's queue while the account was gone.
    EXPECT_THAT(a.queue_titles(), ::testing::ElementsAre("E1", "E2", "E3"));
    EXPECT_EQ(c.queue_titles(), a.queue_titles());
    // A kept its pending change through all of it and left nothing pending.
    auto pending = db::outbox_len(a.db());
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, 0);
}

}  // namespace
}  // namespace tidelark::ui::testing
