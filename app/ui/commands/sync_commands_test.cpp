// The sync start and the results of the sync, the probe, the watch and the
// pairing, driven through the window's state against the fake sync server.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/sync_fixture.h"
#include "core/db/outbox.h"
#include "core/db/setting.h"
#include "core/settings/settings.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace tidelark::ui::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::int64_t setting_int(Library& lib, std::string_view key) {
    auto value = settings::int_or_zero(lib.db, key);
    EXPECT_TRUE(value);
    return value ? *value : -1;
}

class SyncCommandTest : public SyncWindowTest {
protected:
    void add_subscription(const std::string& feed_url, const std::string& title) {
        sql("INSERT INTO podcasts (title, feed_url, subscribed) VALUES ('" + title + "', '" + feed_url + "', 1)");
    }
};

TEST_F(SyncCommandTest, SignedOutManualSyncSaysSoAndAutomaticIsSilent) {
    // Catches a run started without a sign-in, and an automatic start that
    // talks when nobody asked.
    state().start_sync(false);
    EXPECT_EQ(said(), "");
    state().start_sync(true);
    EXPECT_EQ(said(), "Not signed in");
    EXPECT_THAT(spawner->spawned, IsEmpty());
    EXPECT_FALSE(state().feed_or_sync_busy);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(SyncCommandTest, RefusedSignInIsNamedByTheManualSync) {
    link();
    sql("UPDATE settings SET value = 'reauth_required' WHERE key = 'server_auth_state'");
    state().start_sync(true);
    EXPECT_EQ(said(), "Sign in again — the session has expired");
    EXPECT_THAT(spawner->spawned, IsEmpty());
}

TEST_F(SyncCommandTest, BusyMarkRefusesLoudlyOnlyWhenAsked) {
    // One mark for the feed job and the sync: a running refresh refuses both.
    link();
    state().feed_or_sync_busy = true;
    state().start_sync(false);
    EXPECT_EQ(said(), "");
    state().start_sync(true);
    EXPECT_EQ(said(), "An action is already running…");
    EXPECT_THAT(spawner->spawned, IsEmpty());
}

TEST_F(SyncCommandTest, ManualSyncRunsAgainstTheServerAndSaysWhatItDid) {
    // Catches a start that forgets the mark, the watch generation or the
    // attempt time, stages that are not shown, and a success not recorded.
    link();
    add_subscription("https://feeds.example/a", "A");
    state().next_watch_attempt = clock->now() + 10min;
    const std::uint64_t generation = state().watch_generation;
    state().start_sync(true);
    EXPECT_EQ(said(), "Syncing…");
    EXPECT_THAT(spawner->spawned, ElementsAre("sync"));
    EXPECT_TRUE(state().feed_or_sync_busy);
    EXPECT_TRUE(poll_timer->running);
    EXPECT_EQ(state().watch_generation, generation + 1);
    EXPECT_FALSE(state().next_watch_attempt);
    EXPECT_EQ(setting_int(library(), "last_sync_attempt_at"), clock->unix_secs);
    EXPECT_EQ(setting_int(library(), "last_sync_at"), 0);

    clock->advance(3s);
    run_jobs();
    EXPECT_FALSE(state().feed_or_sync_busy);
    EXPECT_THAT(progress(), ElementsAre("Sync: signing in…", "Sync: sending 1 changes…", "Sync: fetching changes…"));
    EXPECT_EQ(said(), "Sync: 1 sent, 0 positions, 0 queue, 0 settings applied");
    EXPECT_EQ(setting_int(library(), "last_sync_at"), clock->unix_secs);
    EXPECT_EQ(server.changes("acct-1").size(), 1u);
    EXPECT_THAT(state().sync_starts, ElementsAre(true));  // nothing left: no follow-up
    EXPECT_THAT(view->calls, Contains("reload_views"));
}

TEST_F(SyncCommandTest, AutomaticSyncShowsNeitherStagesNorCounts) {
    link();
    add_subscription("https://feeds.example/a", "A");
    state().start_sync(false);
    run_jobs();
    EXPECT_EQ(server.changes("acct-1").size(), 1u);
    EXPECT_THAT(progress(), IsEmpty());
    EXPECT_EQ(said(), "");
}

TEST_F(SyncCommandTest, FailedRunIsAnnouncedAndNotRecordedAsASync) {
    // Catches a run that could not reach the server counting as a success,
    // which would hold the automatic sync back for a whole interval.
    link();
    server.script("GET", "/v1/sync", tidelark::testing::SyncReply::error(500, "internal", "kaputt"));
    state().start_sync(false);
    run_jobs();
    EXPECT_THAT(said(), ::testing::StartsWith("Error: "));
    EXPECT_EQ(setting_int(library(), "last_sync_at"), 0);
    EXPECT_EQ(setting_int(library(), "last_sync_attempt_at"), clock->unix_secs);
}

TEST_F(SyncCommandTest, UnreadableAnswerNamesTheFailureAndLogsTheReadersDetail) {
    // Catches the JSON reader's detail shown in the status bar, where it
    // tells the user nothing, and that detail lost from the log.
    link();
    server.script("GET", "/v1/sync",
                  tidelark::testing::SyncReply::json(
                      R"({"protocol":2,"min_supported_protocol":1,"rev":3,"changes":[{"entity":"Queue"}]})"));
    tidelark::testing::LogCapture log("tidelark::ui");
    state().start_sync(true);
    run_jobs();
    EXPECT_THAT(said(), ::testing::EndsWith("Antwort unlesbar: Fehler beim Dekodieren des Antwortinhalts"));
    EXPECT_THAT(log.lines(), Contains(::testing::HasSubstr("unknown variant `Queue`")));
}

TEST_F(SyncCommandTest, ResultDecidesTheFollowUpRun) {
    // The follow-up runs only while something is left and the run moved
    // something; after a refused account or refused changes never. Catches a
    // loop of empty runs and a follow-up that loses the announce flag.
    struct Case {
        const char* name;
        int pending_rows;
        std::uint64_t pushed;
        bool pulled_one;
        bool more;
        bool auth_lost;
        std::vector<std::string> warnings;
        bool follow_up;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"pending after a full push", 3, 500, false, false, false, {}, true,
         "Sync: 500 sent, 0 positions, 0 queue, 0 settings applied"},
        {"pending but nothing moved", 3, 0, false, false, false, {}, false,
         "Sync: 0 sent, 0 positions, 0 queue, 0 settings applied"},
        {"more on the server after a pull", 0, 0, true, true, false, {}, true,
         "Sync: 0 sent, 0 positions, 0 queue, 0 settings applied"},
        {"more said but nothing pulled", 0, 0, false, true, false, {}, false,
         "Sync: 0 sent, 0 positions, 0 queue, 0 settings applied"},
        {"all done", 0, 5, true, false, false, {}, false, "Sync: 5 sent, 0 positions, 0 queue, 0 settings applied"},
        {"account refused", 3, 500, false, false, true, {"abgemeldet"}, false,
         "Error: Sign in again — the session has expired"},
        {"changes refused: first warning only", 3, 500, false, true, false, {"eins", "zwei"}, false, "Error: eins"},
    };
    for (const bool announced : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (announced ? ", announced" : ", automatic"));
            build_state();
            ASSERT_TRUE(db::write_setting(library().db, library::KEY_SERVER_URL, server.base_url()));
            link();
            state().run_starts = false;
            state().sync_stages_shown = announced;
            for (int i = 0; i < c.pending_rows; ++i) {
                ASSERT_TRUE(db::outbox_subscription(library().db, "https://feeds.example/" + std::to_string(i), "P",
                                                    false));
            }
            UiMessage::SyncFinished finished{"acct-1", {}};
            finished.outcome.pushed = c.pushed;
            finished.outcome.push_ok = true;
            finished.outcome.cursor = 7;
            finished.outcome.more = c.more;
            finished.outcome.auth_lost = c.auth_lost;
            finished.outcome.warnings = c.warnings;
            if (c.pulled_one) {
                finished.outcome.pulled.push_back(Change{Subscription{.feed_url = "https://feeds.example/new",
                                                                      .title = "Neu",
                                                                      .server_feed_id = std::nullopt,
                                                                      .deleted = false,
                                                                      .rev = 7,
                                                                      .changed_at = 1}});
            }
            state().feed_or_sync_busy = true;
            state().on_message(std::move(finished));
            EXPECT_FALSE(state().feed_or_sync_busy);
            const bool shows_counts = c.said.rfind("Sync:", 0) == 0;
            EXPECT_EQ(said(), shows_counts && !announced ? "" : c.said);
            if (c.follow_up) {
                EXPECT_THAT(state().sync_starts, ElementsAre(announced));
            } else {
                EXPECT_THAT(state().sync_starts, IsEmpty());
            }
        }
    }
}

TEST_F(SyncCommandTest, StagesShowOnlyForARunTheUserStarted) {
    const std::vector<std::pair<SyncStep, std::string>> stages = {
        {SyncStep{SyncStep::Auth{}}, "Sync: signing in…"},
        {SyncStep{SyncStep::Pushing{12}}, "Sync: sending 12 changes…"},
        {SyncStep{SyncStep::Pulling{}}, "Sync: fetching changes…"},
        {SyncStep{SyncStep::Applying{"nicht gezeigt", 3, 9}}, "Sync: applying 3/9…"},
        {SyncStep{SyncStep::Feeds{4}}, "Sync: 4 feeds updated"},
    };
    state().sync_stages_shown = false;
    for (const auto& [step, text] : stages) state().on_message(UiMessage::SyncStage{step});
    EXPECT_THAT(progress(), IsEmpty());
    state().sync_stages_shown = true;
    for (const auto& [step, text] : stages) {
        state().on_message(UiMessage::SyncStage{step});
        EXPECT_EQ(view->status(StatusField::Progress), text);
    }
}

TEST_F(SyncCommandTest, ComingBackOnlineReconcilesOnce) {
    // Catches a reconcile at every probe, and none after an offline spell.
    // Without a loaded episode the reconcile shows itself only in the
    // episode navigation it updates.
    const auto reconciles = [&] { return view->count("update_episode_nav"); };
    state().library.online = false;
    state().probe_in_flight = true;
    state().on_message(UiMessage::Connectivity{true});
    EXPECT_TRUE(state().library.online);
    EXPECT_FALSE(state().probe_in_flight);
    EXPECT_EQ(reconciles(), 1u);
    state().on_message(UiMessage::Connectivity{true});
    EXPECT_EQ(reconciles(), 1u);
    state().on_message(UiMessage::Connectivity{false});
    EXPECT_FALSE(state().library.online);
    EXPECT_EQ(reconciles(), 1u);
    EXPECT_EQ(said(), "");
}

TEST_F(SyncCommandTest, TickProbesTheConfiguredAddresses) {
    // A 404 is an answer, so online; two refused addresses are offline at
    // once. The probe's mark holds further probes back until its answer.
    tidelark::testing::HttpServer answering;
    answering.serve_status("/generate_204", 404);
    std::string closed;
    {
        tidelark::testing::HttpServer gone;
        closed = gone.url("/generate_204");
    }
    state().connectivity_check_urls = {closed, closed};
    state().tick();
    EXPECT_EQ(spawner->count("connectivity"), 1u);
    EXPECT_TRUE(state().probe_in_flight);
    const auto start = std::chrono::steady_clock::now();
    run_jobs();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(state().library.online);
    EXPECT_FALSE(state().probe_in_flight);

    state().connectivity_check_urls = {answering.url("/generate_204"), closed};
    clock->advance(30s);
    state().tick();
    run_jobs();
    EXPECT_TRUE(state().library.online);
    EXPECT_EQ(answering.received().at(0).method, "HEAD");
}

TEST_F(SyncCommandTest, WatchOutcomeSetsTheNextWatch) {
    // Catches a watch the server did not hold being repeated at once (whole
    // seconds count: 4.9 s is not held), and a change that starts no sync.
    struct Case {
        const char* name;
        WatchOutcome outcome;
        std::chrono::milliseconds lasted;
        std::optional<std::chrono::seconds> next;  // from now; none: left as it was
        bool syncs;
    };
    const std::vector<Case> cases = {
        {"unchanged after 4.9 s", WatchOutcome{WatchOutcome::Unchanged{}}, 4900ms, 60s, false},
        {"unchanged after 5.0 s", WatchOutcome{WatchOutcome::Unchanged{}}, 5000ms, std::nullopt, false},
        {"unchanged, started in the future", WatchOutcome{WatchOutcome::Unchanged{}}, -3000ms, 60s, false},
        {"auth required", WatchOutcome{WatchOutcome::AuthRequired{"abgelaufen"}}, 30000ms, 300s, false},
        {"not found", WatchOutcome{WatchOutcome::NotFound{}}, 30000ms, 300s, false},
        {"failed", WatchOutcome{WatchOutcome::Failed{"kaputt"}}, 30000ms, 60s, false},
        {"changed", WatchOutcome{WatchOutcome::Changed{42}}, 30000ms, 60s, true},
    };
    state().run_starts = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state().sync_starts.clear();
        state().next_watch_attempt.reset();
        state().watch_in_flight = true;
        state().watch_started = clock->now() - c.lasted;
        state().on_message(UiMessage::WatchEnded{c.outcome, state().watch_generation});
        EXPECT_FALSE(state().watch_in_flight);
        if (c.next) {
            EXPECT_EQ(state().next_watch_attempt, clock->now() + *c.next);
        } else {
            EXPECT_FALSE(state().next_watch_attempt);
        }
        EXPECT_EQ(state().sync_starts.size(), c.syncs ? 1u : 0u);
        if (c.syncs) {
            EXPECT_FALSE(state().sync_starts[0]);
        }
    }
    EXPECT_EQ(said(), "");
}

TEST_F(SyncCommandTest, OldWatchGenerationOnlyClearsTheMark) {
    // A sync started while the watch was open: its change is already known.
    state().run_starts = false;
    state().watch_generation = 4;
    const Instant later = clock->now() + 5min;
    state().next_watch_attempt = later;
    state().watch_in_flight = true;
    state().watch_started = clock->now() - 1s;
    state().on_message(UiMessage::WatchEnded{WatchOutcome{WatchOutcome::Changed{9}}, 3});
    EXPECT_FALSE(state().watch_in_flight);
    EXPECT_EQ(state().next_watch_attempt, later);
    EXPECT_THAT(state().sync_starts, IsEmpty());
}

TEST_F(SyncCommandTest, PairingStepsShowInTheSignInWindow) {
    state().on_message(UiMessage::Pairing{PairingEvent{PairingEvent::Waiting{"KXQT-7RMA", "https://pair.example/d"}}});
    EXPECT_EQ(state().sign_in_url, "https://pair.example/d");
    EXPECT_THAT(view->sign_in_status, ElementsAre("Waiting for the browser to confirm…"));
    EXPECT_THAT(view->calls, Contains("show_sign_in_code(KXQT-7RMA)"));

    state().on_message(UiMessage::Pairing{PairingEvent{PairingEvent::Failed{"The code has expired."}}});
    EXPECT_EQ(view->sign_in_status.back(), "The code has expired.");
    EXPECT_EQ(view->count("hide_sign_in_window"), 0u);
    EXPECT_THAT(state().sync_starts, IsEmpty());
}

TEST_F(SyncCommandTest, FinishedPairingStoresTheTokensAndRunsTheFirstSync) {
    // Catches tokens that are shown but not kept, and a new account whose
    // library is not sent up at once.
    add_subscription("https://feeds.example/a", "A");
    const TokenSet tokens = server.create_account("acct-9", "dev-9");
    state().on_message(UiMessage::Pairing{PairingEvent{PairingEvent::Done{tokens}}});
    EXPECT_EQ(view->sign_in_status.back(), "Signed in.");
    EXPECT_EQ(view->count("hide_sign_in_window"), 1u);
    EXPECT_THAT(state().sync_starts, ElementsAre(true));
    auto account = db::setting(library().db, library::KEY_ACCOUNT_ID);
    ASSERT_TRUE(account && *account);
    EXPECT_EQ(**account, "acct-9");
    EXPECT_EQ(store->entries().at({secrets::SERVICE_REFRESH, "acct-9"}), tokens.refresh_token);
    EXPECT_EQ(said(), "Syncing…");
    run_jobs();
    EXPECT_EQ(server.changes("acct-9").size(), 1u);
    EXPECT_EQ(said(), "Sync: 1 sent, 0 positions, 0 queue, 0 settings applied");
}

TEST_F(SyncCommandTest, PairingStepsWithoutTheWindowAreDropped) {
    // Nobody asked for this pairing: its tokens must not link the library.
    view->sign_in_window = false;
    const TokenSet tokens = server.create_account("acct-9", "dev-9");
    state().on_message(UiMessage::Pairing{PairingEvent{PairingEvent::Waiting{"KXQT", "https://pair.example/d"}}});
    state().on_message(UiMessage::Pairing{PairingEvent{PairingEvent::Done{tokens}}});
    EXPECT_TRUE(store->entries().empty());
    EXPECT_FALSE(state().sign_in_url);
    EXPECT_THAT(view->sign_in_status, IsEmpty());
    EXPECT_THAT(state().sync_starts, IsEmpty());
}

TEST_F(SyncCommandTest, PairingWhoseTokensCannotBeStoredKeepsTheWindowOpen) {
    store->set_unreachable("Schlüsselbund gesperrt");
    const TokenSet tokens = server.create_account("acct-9", "dev-9");
    state().on_message(UiMessage::Pairing{PairingEvent{PairingEvent::Done{tokens}}});
    ASSERT_EQ(view->sign_in_status.size(), 1u);
    EXPECT_THAT(view->sign_in_status[0], ::testing::HasSubstr("Schlüsselbund gesperrt"));
    EXPECT_EQ(view->count("hide_sign_in_window"), 0u);
    EXPECT_THAT(state().sync_starts, IsEmpty());
    EXPECT_EQ(said(), "");
}

TEST_F(SyncCommandTest, AutomaticSyncEveryFifteenMinutesRunsFourTimesAnHour) {
    // Catches an automatic sync that runs at every check (once a minute)
    // because its success is never recorded.
    link();
    ASSERT_TRUE(settings::set_auto_sync_minutes(library().db, 15));
    for (int second = 0; second < 3600; ++second) {
        state().tick();
        // Only the sync jobs run; the probe and the watch stay out of it.
        std::erase_if(spawner->pending, [](const FakeJobSpawner::Job& job) { return job.name != "sync"; });
        if (!spawner->pending.empty()) run_jobs();
        clock->advance(1s);
    }
    EXPECT_EQ(spawner->count("sync"), 4u);
    EXPECT_EQ(setting_int(library(), "last_sync_at"), setting_int(library(), "last_sync_attempt_at"));
    EXPECT_EQ(server.count("GET", "/v1/sync"), 4u);
}

}  // namespace
}  // namespace tidelark::ui::testing
