// Two devices on one account, each with a library of its own, synchronised
// through a server: preparation, the run and the application of its outcome,
// also when the server fails at any step of a run.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/db/outbox.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/library/finish.h"
#include "core/library/library.h"
#include "core/library/podcasts.h"
#include "core/library/queue.h"
#include "core/library/refresh.h"
#include "core/library/sync_apply.h"
#include "core/library/sync_prepare.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "core/server/engine.h"
#include "testing/fake_sync_server.h"
#include "testing/sync_log.h"
#include "testing/temp_dir.h"

namespace tidelark::server {
namespace {

using namespace std::chrono_literals;
using testing::FakeSyncServer;
using testing::SyncLog;

const std::string FEED = "https://feed.example/show";
const std::string OTHER_FEED = "https://feed.example/other";

// Four episodes with the guids {prefix}1 to {prefix}4.
ParsedFeed feed(const std::string& url = FEED, const std::string& prefix = "g") {
    ParsedFeed f;
    f.feed_url = url;
    f.title = "Show " + prefix;
    for (int k = 1; k <= 4; ++k) {
        ParsedEpisode e;
        e.title = "Folge " + std::to_string(k);
        e.audio_url = url + "/" + std::to_string(k) + ".mp3";
        e.guid = prefix + std::to_string(k);
        e.duration = 600000;
        f.episodes.push_back(e);
    }
    return f;
}

// One device: its library, its credential store and its sign-in.
struct Device {
    // `log` none: the fake server's own stateful /v1/sync answers.
    Device(FakeSyncServer& server, SyncLog* log, const std::string& name) : name(name) {
        use();
        pair = server.create_account("acct-1", name);
        if (log) log->add_device(pair.access_token, name);
        auto opened = library::open_at(dir / "library.db");
        EXPECT_TRUE(opened) << opened.error().text;
        lib.emplace(std::move(*opened));
        EXPECT_TRUE(library::store_sign_in(lib->db, pair));
        EXPECT_TRUE(db::write_setting(lib->db, library::KEY_SERVER_URL, server.base_url()));
    }
    void use() { secrets::install_store(store); }

    std::int64_t episode(const std::string& guid) {
        auto stmt = lib->db.prepare_uncached("SELECT id FROM episodes WHERE guid = ?1");
        stmt->bind_all(guid);
        EXPECT_TRUE(stmt->step().value_or(false)) << guid;
        return stmt->column_int64(0);
    }
    std::int64_t podcast() {
        auto stmt = lib->db.prepare_uncached("SELECT id FROM podcasts WHERE feed_url = ?1");
        stmt->bind_all(FEED);
        EXPECT_TRUE(stmt->step().value_or(false));
        return stmt->column_int64(0);
    }
    std::string rows(const std::string& sql) {
        auto stmt = lib->db.prepare_uncached(sql);
        EXPECT_TRUE(stmt) << sql;
        std::string text;
        while (stmt->step().value_or(false)) {
            for (int i = 0; i < stmt->column_count(); ++i) {
                text += (i ? " | " : "") + (stmt->is_null(i) ? std::string("∅") : stmt->column_text(i));
            }
            text += "\n";
        }
        return text;
    }
    // Every synchronised field: subscriptions with preferences, episode
    // states, and the queue in its order.
    std::string synced_state() {
        return rows("SELECT feed_url, subscribed, speed, new_episode_target, auto_download, download_retention, "
                    "intro_skip_ms, outro_skip_ms, notify_new_episodes FROM podcasts ORDER BY feed_url") +
               rows("SELECT e.guid, e.last_position, e.is_played, e.is_favorite, e.in_inbox FROM episodes e "
                    "ORDER BY e.guid") +
               rows("SELECT e.guid, q.sort_key FROM queue q JOIN episodes e ON e.id = q.episode_id "
                    "ORDER BY q.position");
    }
    std::int64_t pending() {
        use();
        return db::outbox_len(lib->db).value_or(-1);
    }

    std::string name;
    testing::TempDir dir;
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    TokenSet pair;
    std::optional<Library> lib;
};

class SyncRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { previous_ = secrets::current_store(); }
    void TearDown() override { secrets::install_store(previous_); }

    // Prepare, run, apply: what the window's sync command does.
    SyncOutcome sync(Device& d) { return sync_with(server, d); }
    static SyncOutcome sync_with(FakeSyncServer& on, Device& d) {
        d.use();
        auto request = library::sync_prepare(*d.lib);
        EXPECT_TRUE(request && *request) << (request ? "no request" : request.error().text);
        if (!request || !*request) return {};
        client::Options options;
        options.connect_timeout = 2s;
        options.total_timeout = 1s;
        auto outcome = engine::run_sync(std::move(**request), {}, options);
        EXPECT_TRUE(outcome) << outcome.error().text;
        if (!outcome) return {};
        auto applied = library::apply_push_result(*d.lib, "acct-1", *outcome);
        EXPECT_TRUE(applied) << applied.error().text;
        on.release_stalls();
        return *outcome;
    }

    // A subscribes, queues, marks played, changes a position and a preference.
    void edit_on_a(Device& a) {
        a.use();
        ASSERT_TRUE(library::apply_refresh_result(*a.lib, {feed()}, false));
        ASSERT_TRUE(library::play_next(*a.lib, a.episode("g1"), std::nullopt));
        ASSERT_TRUE(library::play_next(*a.lib, a.episode("g2"), std::nullopt));
        ASSERT_TRUE(library::play_next(*a.lib, a.episode("g4"), std::nullopt));
        ASSERT_TRUE(library::set_played(*a.lib, a.episode("g3"), true, std::nullopt));
        ASSERT_TRUE(library::save_position(*a.lib, a.episode("g2"), 123000, 600000, std::nullopt));
        ASSERT_TRUE(library::set_favorite(*a.lib, a.episode("g4"), true));
        PodcastPreferences prefs;
        prefs.speed = 1.5;
        prefs.new_episode_target = NewEpisodeTarget::parse("queue_end");
        prefs.intro_skip_ms = 15000;
        prefs.notify_new_episodes = false;
        ASSERT_TRUE(library::save_podcast_prefs(*a.lib, a.podcast(), prefs));
    }

    // B learns of the podcast through the sync; its feed job then brings the
    // episodes, which replays the episode changes that waited for them.
    void refresh(Device& d) {
        d.use();
        ASSERT_TRUE(library::apply_refresh_result(*d.lib, {feed()}, false));
    }

    FakeSyncServer server;
    SyncLog log{server, 2};
    std::shared_ptr<secrets::CredentialStore> previous_;

    // The whole two-device story on `on`; `log` none: the fake server's own /v1/sync.
    void two_devices(FakeSyncServer& on, SyncLog* log) {
        auto sync = [&on](Device& d) { return sync_with(on, d); };
        Device a(on, log, "dev-a");
        Device b(on, log, "dev-b");
        edit_on_a(a);
        sync(a);
        sync(b);
        refresh(b);
        const std::string state = a.synced_state();
        EXPECT_NE(state.find("g2 | 123000 | 0"), std::string::npos) << state;
        EXPECT_NE(state.find("1.5 | queue_end"), std::string::npos) << state;
        EXPECT_EQ(b.synced_state(), state);
        EXPECT_EQ(a.pending(), 0);
        EXPECT_EQ(b.pending(), 0);
        EXPECT_EQ(b.rows("SELECT COUNT(*) FROM sync_deferred"), "0\n");

        // Both change the same position: the change the server takes last wins on both.
        a.use();
        ASSERT_TRUE(library::save_position(*a.lib, a.episode("g1"), 10000, 600000, std::nullopt));
        b.use();
        ASSERT_TRUE(library::save_position(*b.lib, b.episode("g1"), 20000, 600000, std::nullopt));
        sync(a);
        sync(b);
        sync(a);
        EXPECT_NE(a.synced_state().find("g1 | 20000"), std::string::npos) << a.synced_state();
        EXPECT_EQ(a.synced_state(), b.synced_state());

        // A local change that is not pushed yet stays over a pulled one until it is pushed.
        a.use();
        ASSERT_TRUE(library::save_position(*a.lib, a.episode("g4"), 7000, 600000, std::nullopt));
        b.use();
        ASSERT_TRUE(library::save_position(*b.lib, b.episode("g4"), 9000, 600000, std::nullopt));
        sync(b);
        if (log) {
            log->fault("POST", 0, SyncLog::Fault::Answer500);
        } else {
            on.script_once("POST", "/v1/sync", testing::SyncReply::error(500, "internal", "Serverfehler"));
        }
        const SyncOutcome refused = sync(a);
        EXPECT_FALSE(refused.push_ok);
        EXPECT_EQ(refused.pulled.size(), 1u);  // B's 9000 came in ...
        EXPECT_NE(a.synced_state().find("g4 | 7000"), std::string::npos) << a.synced_state();  // ... and lost to 7000
        sync(a);
        sync(b);
        EXPECT_NE(b.synced_state().find("g4 | 7000"), std::string::npos) << b.synced_state();
        EXPECT_EQ(a.synced_state(), b.synced_state());
        EXPECT_EQ(a.pending(), 0);
        EXPECT_EQ(b.pending(), 0);
    }
};

// Catches any synchronised field that does not travel from one device to the
// other: subscription, queue order, played, position, favourite, preferences;
// and a conflict not decided by the server's order.
TEST_F(SyncRoundTrip, TwoDevicesEndEqualAndTheServerOrderDecidesConflicts) { two_devices(server, &log); }

// The same story against the fake server's own server side of /v1/sync.
TEST_F(SyncRoundTrip, TwoDevicesOnTheStatefulServer) {
    FakeSyncServer stateful;
    two_devices(stateful, nullptr);
}

// Catches a fault at any step of a run that loses an outbox row, settles a
// row the server never took, moves the cursor past changes not received, or
// makes the server take a change twice.
TEST_F(SyncRoundTrip, NothingIsLostWhenTheServerFailsAtAnyStep) {
    using Fault = SyncLog::Fault;
    const std::vector<std::pair<Fault, const char*>> faults = {{Fault::CommitThenCut, "commit then cut"},
                                                               {Fault::Answer500, "500"},
                                                               {Fault::Stall, "stall"},
                                                               {Fault::CutShort, "cut short"}};
    const std::vector<std::pair<std::string, int>> steps = {{"POST", 0}, {"GET", 0}, {"GET", 1}, {"GET", 2}};
    for (const auto& [fault, fault_name] : faults) {
        for (const auto& [method, nth] : steps) {
            SCOPED_TRACE(std::string(fault_name) + " at " + method + " " + std::to_string(nth));
            FakeSyncServer fresh;
            SyncLog fresh_log(fresh, 2);
            Device a(fresh, &fresh_log, "dev-a");
            Device b(fresh, &fresh_log, "dev-b");
            // B goes first with five changes of another podcast, so A's pull
            // takes three pages of two.
            b.use();
            ASSERT_TRUE(library::apply_refresh_result(*b.lib, {feed(OTHER_FEED, "o")}, false));
            ASSERT_TRUE(library::play_next(*b.lib, b.episode("o1"), std::nullopt));
            ASSERT_TRUE(library::set_favorite(*b.lib, b.episode("o2"), true));
            ASSERT_TRUE(library::save_position(*b.lib, b.episode("o3"), 5000, 600000, std::nullopt));
            ASSERT_TRUE(library::set_favorite(*b.lib, b.episode("o4"), true));
            sync_with(fresh, b);
            edit_on_a(a);
            const std::int64_t pending_before = a.pending();

            fresh_log.fault(method, nth, fault);
            const SyncOutcome faulty = sync_with(fresh, a);
            // libcurl sends a request again by itself when a reused connection
            // closes before any answer, so a cut pull page may heal within the run.
            const bool may_heal = fault == Fault::CommitThenCut && method == "GET";
            if (!may_heal) {
                EXPECT_FALSE(faulty.warnings.empty());
            }
            if (method == "POST") {
                EXPECT_FALSE(faulty.push_ok);
                EXPECT_EQ(a.pending(), pending_before);  // nothing settled by an answer that never came
            } else if (!may_heal) {
                EXPECT_TRUE(faulty.push_ok);
                EXPECT_FALSE(faulty.cursor.has_value());  // pages after the fault were not received
            }
            sync_with(fresh, a);
            sync_with(fresh, b);
            sync_with(fresh, a);
            // Each feed job brings the episodes of the podcast the other device subscribed.
            for (Device* d : {&a, &b}) {
                d->use();
                ASSERT_TRUE(library::apply_refresh_result(*d->lib, {feed(), feed(OTHER_FEED, "o")}, false));
            }
            EXPECT_EQ(a.rows("SELECT COUNT(*) FROM sync_deferred"), "0\n");
            EXPECT_EQ(b.rows("SELECT COUNT(*) FROM sync_deferred"), "0\n");
            EXPECT_NE(a.synced_state().find("o3 | 5000"), std::string::npos) << a.synced_state();
            EXPECT_NE(b.synced_state().find("g2 | 123000"), std::string::npos) << b.synced_state();
            EXPECT_EQ(a.pending(), 0);
            EXPECT_EQ(b.pending(), 0);
            EXPECT_EQ(a.synced_state(), b.synced_state());
            for (const auto& [id, times] : fresh_log.commits()) EXPECT_EQ(times, 1) << id;
        }
    }
}

}  // namespace
}  // namespace tidelark::server
