#include "core/library/sync_apply.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/db/outbox.h"
#include "core/db/reads.h"
#include "core/library/sync_test_support.h"

using namespace tidelark;

namespace {

const std::string A = "https://a.example/feed";
const std::string B = "https://b.example/feed";
const std::string C = "https://c.example/feed";

EpisodeRef ref(const std::string& feed, std::optional<std::string> guid, const std::string& audio) {
    return EpisodeRef{feed, std::move(guid), audio};
}

EpisodeState state_of(EpisodeRef episode, std::optional<std::int64_t> position_ms,
                      std::optional<std::int64_t> duration_ms = std::nullopt, std::optional<bool> played = std::nullopt) {
    EpisodeState c;
    c.episode = std::move(episode);
    c.position_ms = position_ms;
    c.duration_ms = duration_ms;
    c.played = played;
    return c;
}

QueueEntry queue_of(EpisodeRef episode, std::string sort_key, bool deleted = false) {
    QueueEntry c;
    c.episode = std::move(episode);
    c.sort_key = std::move(sort_key);
    c.deleted = deleted;
    return c;
}

Subscription subscription_of(std::string feed_url, std::optional<std::string> title, bool deleted = false) {
    Subscription c;
    c.feed_url = std::move(feed_url);
    c.title = std::move(title);
    c.deleted = deleted;
    return c;
}

PodcastPrefs prefs_of(std::string feed_url, std::optional<double> speed, std::string target, std::string auto_download,
                      std::string retention, std::int64_t intro = 0, std::int64_t outro = 0, bool notify = true) {
    PodcastPrefs c;
    c.feed_url = std::move(feed_url);
    c.speed = speed;
    c.new_episode_target = std::move(target);
    c.auto_download = std::move(auto_download);
    c.download_retention = std::move(retention);
    c.intro_skip_ms = intro;
    c.outro_skip_ms = outro;
    c.notify_new_episodes = notify;
    return c;
}

class SyncApply : public tidelark::testing::SyncLibraryTest {
protected:
    // A subscribed podcast A with three episodes (two queued), an unsubscribed podcast B.
    void fixture() {
        a = add_podcast(A, "Alpha");
        add_podcast(B, "Beta", false);
        a1 = add_episode(a, "https://a.example/1.mp3", "g1", "a1");
        a2 = add_episode(a, "https://a.example/2.mp3", "g2", "a2");
        a3 = add_episode(a, "https://a.example/3.mp3", std::nullopt, "a3");
        exec("UPDATE episodes SET duration = 60000, in_inbox = 1");
        exec("INSERT INTO queue (episode_id, position, sort_key) VALUES (" + std::to_string(a1) + ", 0, 'M'), (" +
             std::to_string(a2) + ", 1, 'T')");
    }
    std::string episodes() {
        return snapshot("SELECT title, last_position, duration, is_played, in_inbox FROM episodes ORDER BY id");
    }
    std::string queue() {
        return snapshot("SELECT e.title, q.position, q.sort_key FROM queue q JOIN episodes e ON e.id = q.episode_id "
                        "ORDER BY q.position");
    }
    std::string deferred() { return snapshot("SELECT entity, entity_key FROM sync_deferred ORDER BY entity"); }

    std::int64_t a = 0, a1 = 0, a2 = 0, a3 = 0;
};

// Catches any step of the outcome applied wrongly or out of order: tokens, every kind of pulled change,
// deferral, the cursor, acknowledgement by seq, the local change put back on top, the queue re-sorted.
TEST_F(SyncApply, ScriptedOutcomeGivesTheExpectedLibrary) {
    fixture();
    link();
    // Local changes pending: a newer position of a2, and a subscription row that the server acknowledges.
    auto stored = db::episode(db(), a2);
    ASSERT_TRUE(stored && *stored);
    Episode local = **stored;
    local.last_position = 9000;
    ASSERT_TRUE(db::outbox_episode_state(db(), local, ref(A, "g2", "https://a.example/2.mp3"), 100,
                                         db::EpisodeStatePrev::of(**stored)));
    exec("UPDATE episodes SET last_position = 9000 WHERE id = " + std::to_string(a2));
    ASSERT_TRUE(db::outbox_subscription(db(), A, "Alpha", false));
    const std::int64_t sub_seq = scalar("SELECT seq FROM sync_outbox WHERE entity = 'subscription'");

    SyncOutcome outcome;
    outcome.renewed = true;
    outcome.tokens = {"new-acc", "new-ref"};
    outcome.push_ok = true;
    outcome.pushed = 2;
    outcome.acked = {{"subscription", A, sub_seq}, {"episode_state", "stale", 1}};
    outcome.cursor = 77;
    outcome.more = true;
    outcome.warnings = {"run warning"};
    EpisodeState played = state_of(ref(A, "g1", "https://a.example/1.mp3"), 0, 0, true);
    EpisodeState older = state_of(ref(A, "g2", "https://a.example/2.mp3"), 1000);
    EpisodeState missing = state_of(ref(C, "gc", "https://c.example/1.mp3"), 500);
    PodcastPrefs prefs = prefs_of(A, 1.25, "queue_front", "both", "bogus", 1000, -5, false);
    PodcastPrefs unknown_prefs = prefs_of("https://z.example/feed", std::nullopt, "inbox", "never", "unlimited");
    outcome.pulled = {subscription_of(C, "Cee"),
                      subscription_of(B, std::nullopt, true),
                      played,
                      older,
                      missing,
                      queue_of(ref(A, std::nullopt, "https://a.example/3.mp3"), "A"),
                      queue_of(ref(A, "g1", "https://a.example/1.mp3"), "", true),
                      prefs,
                      unknown_prefs};

    auto applied = library::apply_push_result(*lib, "acct-1", outcome);
    ASSERT_TRUE(applied) << applied.error().text;
    SyncApplied expected;
    expected.warnings = {"run warning"};
    expected.subscribed = 1;
    expected.unsubscribed = 1;
    expected.episode_states = 2;
    expected.queue = 2;
    expected.prefs = 1;
    expected.pushed = 2;
    expected.pending = 1;
    expected.pulled = 9;
    expected.deferred = 2;
    expected.more = true;  // handed on for the follow-up decision
    EXPECT_EQ(*applied, expected);

    EXPECT_EQ(snapshot("SELECT feed_url, title, subscribed, speed, new_episode_target, auto_download, "
                       "download_retention, intro_skip_ms, outro_skip_ms, notify_new_episodes FROM podcasts ORDER BY id"),
              A + " | Alpha | 1 | 1.25 | queue_front | both | last_3 | 1000 | 0 | 0\n" + B +
                  " | Beta | 0 | ∅ | ∅ | ∅ | ∅ | 0 | 0 | 1\n" + C + " | Cee | 1 | ∅ | ∅ | ∅ | ∅ | 0 | 0 | 1\n");
    // a1 played at 0 with its duration kept; a2 keeps the local 9000 over the pulled 1000; a3 left the inbox.
    EXPECT_EQ(episodes(), "a1 | 0 | 60000 | 1 | 1\na2 | 9000 | 60000 | 0 | 1\na3 | 0 | 60000 | 0 | 0\n");
    EXPECT_EQ(queue(), "a3 | 0 | A\na2 | 1 | T\n");
    EXPECT_EQ(get(library::KEY_CURSOR), std::optional<std::string>("77"));
    EXPECT_EQ(snapshot("SELECT entity, entity_key FROM sync_outbox"),
              "episode_state | " + A + "\x1fg2\n");
    EXPECT_EQ(deferred(), "episode_state | " + C + "\x1fgc\npodcast_prefs | https://z.example/feed\n");
    EXPECT_EQ(store->entries().at({"TideLark:server:access", "acct-1"}), "new-acc");
    EXPECT_EQ(store->entries().at({"TideLark:server:refresh", "acct-1"}), "new-ref");
    EXPECT_TRUE(db().record_changes);
}

// Catches a refused account that still applies, moves the cursor or deletes acknowledged rows.
TEST_F(SyncApply, RefusedAccountWritesOnlyTheAuthState) {
    fixture();
    link();
    set(library::KEY_CURSOR, "5");
    ASSERT_TRUE(db::outbox_subscription(db(), A, "Alpha", false));
    SyncOutcome outcome;
    outcome.auth_lost = true;
    outcome.push_ok = true;
    outcome.acked = {{"subscription", A, scalar("SELECT seq FROM sync_outbox")}};
    outcome.cursor = 9;
    outcome.pulled = {subscription_of(C, "Cee")};
    const std::string before = episodes() + queue();

    auto applied = library::apply_push_result(*lib, "acct-1", outcome);
    ASSERT_TRUE(applied) << applied.error().text;
    EXPECT_TRUE(applied->auth_lost);
    EXPECT_EQ(applied->pending, 1u);
    EXPECT_EQ(get(library::KEY_AUTH_STATE), std::optional<std::string>("reauth_required"));
    EXPECT_EQ(get(library::KEY_CURSOR), std::optional<std::string>("5"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM podcasts"), 2);
    EXPECT_EQ(episodes() + queue(), before);
}

// Catches a failed applier whose first writes stay committed, a failure that is lost instead of deferred,
// and a cursor that advances past a change that could be neither applied nor deferred.
TEST_F(SyncApply, FailedChangeIsRolledBackThenDeferredAndHoldsTheCursor) {
    fixture();
    link();
    set(library::KEY_CURSOR, "5");
    // The queue insert fails after the applier already took a3 out of the inbox.
    exec("CREATE TRIGGER no_queue BEFORE INSERT ON queue BEGIN SELECT RAISE(ABORT, 'queue refused'); END");
    SyncOutcome outcome;
    outcome.cursor = 9;
    outcome.pulled = {queue_of(ref(A, std::nullopt, "https://a.example/3.mp3"), "A")};

    auto applied = library::apply_push_result(*lib, "acct-1", outcome);
    ASSERT_TRUE(applied) << applied.error().text;
    EXPECT_EQ(applied->warnings, std::vector<std::string>{"queue refused"});
    EXPECT_EQ(applied->queue, 0u);
    EXPECT_EQ(scalar("SELECT in_inbox FROM episodes WHERE id = " + std::to_string(a3)), 1);
    EXPECT_EQ(deferred(), "queue | " + A + "\x1fhttps://a.example/3.mp3\n");
    EXPECT_EQ(get(library::KEY_CURSOR), std::optional<std::string>("9"));

    exec("DELETE FROM sync_deferred");
    exec("CREATE TRIGGER no_defer BEFORE INSERT ON sync_deferred BEGIN SELECT RAISE(ABORT, 'defer refused'); END");
    outcome.cursor = 11;
    applied = library::apply_push_result(*lib, "acct-1", outcome);
    ASSERT_TRUE(applied) << applied.error().text;
    EXPECT_EQ(applied->warnings, (std::vector<std::string>{"queue refused", "defer refused"}));
    EXPECT_EQ(get(library::KEY_CURSOR), std::optional<std::string>("9"));
    EXPECT_TRUE(db().record_changes);
}

// Catches a change about an episode the library lacks that is dropped, applied to another episode or
// counted as applied instead of set aside whole, and a failed setting aside that passes as done.
TEST_F(SyncApply, ChangesAboutAMissingEpisodeWaitWhole) {
    fixture();
    const EpisodeRef gone = ref(A, "g7", "https://a.example/7.mp3");
    const std::string before = episodes() + queue();
    auto report = library::apply_changes(*lib, {state_of(gone, 100, 200, true), queue_of(gone, "B"),
                                                queue_of(ref(C, std::nullopt, "https://c.example/1.mp3"), "", true)});
    ASSERT_TRUE(report) << report.error().text;
    EXPECT_EQ(report->deferred, 3u);
    EXPECT_EQ(report->episode_states, 0u);
    EXPECT_EQ(report->queue, 0u);
    EXPECT_EQ(episodes() + queue(), before);
    EXPECT_EQ(deferred(), "episode_state | " + A + "\x1fg7\nqueue | " + A + "\x1fg7\nqueue | " + C +
                              "\x1fhttps://c.example/1.mp3\n");
    EXPECT_EQ(snapshot("SELECT payload FROM sync_deferred WHERE entity = 'episode_state'"),
              *sync_protocol::serialize_change(state_of(gone, 100, 200, true)) + "\n");

    exec("DELETE FROM sync_deferred");
    exec("CREATE TRIGGER no_defer BEFORE INSERT ON sync_deferred BEGIN SELECT RAISE(ABORT, 'defer refused'); END");
    for (const Change& change : std::vector<Change>{state_of(gone, 100), queue_of(gone, "B")}) {
        report = library::apply_changes(*lib, {change});
        ASSERT_TRUE(report) << report.error().text;
        EXPECT_EQ(report->deferred, 0u);
        EXPECT_FALSE(report->complete);
        EXPECT_EQ(report->warnings, (std::vector<std::string>{"defer refused", "defer refused"}));
    }
}

// Catches a resort that ignores the keys, misplaces entries without key or orders equal keys arbitrarily.
TEST_F(SyncApply, PulledQueueEntriesLeaveTheQueueInKeyOrder) {
    fixture();
    const auto a4 = add_episode(a, "https://a.example/4.mp3", "g4", "a4");
    exec("UPDATE queue SET sort_key = NULL WHERE episode_id = " + std::to_string(a1));
    exec("INSERT INTO queue (episode_id, position, sort_key) VALUES (" + std::to_string(a4) + ", 2, 'T')");
    auto report = library::apply_changes(*lib, {queue_of(ref(A, std::nullopt, "https://a.example/3.mp3"), "U")});
    ASSERT_TRUE(report) << report.error().text;
    // a2 and a4 share "T" (by id), a3's "U" follows, a1 without a key goes last.
    EXPECT_EQ(snapshot("SELECT e.title, q.position FROM queue q JOIN episodes e ON e.id = q.episode_id "
                       "ORDER BY q.position"),
              "a2 | 0\na4 | 1\na3 | 2\na1 | 3\n");
    // The keys then increase with the positions again (the duplicate and the missing key replaced).
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM queue q1 JOIN queue q2 ON q2.position = q1.position + 1 "
                     "WHERE q2.sort_key > q1.sort_key"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// Catches a replay that loses a change, keeps an applied or unreadable row, or resets the age of one
// that still waits.
TEST_F(SyncApply, ReplayAppliesWhatArrivedAndKeepsTheRest) {
    fixture();
    ASSERT_TRUE(library::defer_change(*lib, state_of(ref(C, "gc", "https://c.example/1.mp3"), 700)));
    ASSERT_TRUE(library::defer_change(*lib, state_of(ref(A, "g9", "https://a.example/9.mp3"), 800)));
    exec("UPDATE sync_deferred SET stored_at = 1000");
    exec("INSERT INTO sync_deferred (entity, entity_key, payload, stored_at) VALUES ('queue', 'x', '{', 1)");
    // Only the episode of A arrives.
    const auto a9 = add_episode(a, "https://a.example/9.mp3", "g9", "a9");

    auto report = library::replay_deferred(*lib);
    ASSERT_TRUE(report) << report.error().text;
    EXPECT_EQ(report->episode_states, 1u);
    EXPECT_EQ(report->deferred, 1u);
    EXPECT_EQ(scalar("SELECT last_position FROM episodes WHERE id = " + std::to_string(a9)), 800);
    EXPECT_EQ(snapshot("SELECT entity, entity_key, stored_at FROM sync_deferred"),
              "episode_state | " + C + "\x1fgc | 1000\n");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_TRUE(db().record_changes);
}

// Catches an empty guid taken as a name: the first episode with an empty guid is not the one meant.
TEST_F(SyncApply, EmptyGuidFindsByAudioAddress) {
    const auto p = add_podcast(A);
    add_episode(p, "https://a.example/1.mp3", "", "first");
    const auto second = add_episode(p, "https://a.example/2.mp3", "", "second");
    auto found = library::find_episode_by_ref(*lib, ref(A, "", "https://a.example/2.mp3"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, second);
}

}  // namespace

// Catches a pulled change that undoes this device's own acknowledged change
// although the server ordered it earlier (same run or a later one), a newer
// one that is held back, acknowledgements kept after a pull passed them or
// dropped before, and a reset account that keeps the cursor or the bootstrap.
TEST_F(SyncApply, OwnAcknowledgedChangesHoldUntilAPullPassesThem) {
    fixture();
    link();
    set(library::KEY_CURSOR, "5");
    set(library::KEY_BOOTSTRAP_STATE, "done");
    auto subscribe_b = [](std::int64_t rev) {
        Subscription c = subscription_of(B, "Beta");
        c.rev = rev;
        return Change(c);
    };
    auto b_subscribed = [&] { return scalar("SELECT subscribed FROM podcasts WHERE feed_url = '" + B + "'"); };

    struct Step {
        const char* name;
        SyncOutcome outcome;
        std::int64_t b_subscribed;
        std::string cursor;
        std::string kept;
    };
    std::vector<Step> steps(5);
    // B was unsubscribed here; the push that took it answered revision 11, and its pull failed.
    steps[0] = {"older subscription pulled in the pushing run", {}, 0, "5", R"([["subscription","%B",11]])"};
    steps[0].outcome.push_ok = true;
    steps[0].outcome.acked = {{"subscription", B, 1}};
    steps[0].outcome.acked_revs = {11};
    steps[0].outcome.pulled = {subscribe_b(6)};
    steps[1] = {"the same again with a pull that stops short of 11", {}, 0, "9", R"([["subscription","%B",11]])"};
    steps[1].outcome.push_ok = true;
    steps[1].outcome.pulled = {subscribe_b(6)};
    steps[1].outcome.cursor = 9;
    steps[2] = {"a newer subscription applies and the pull passes 11", {}, 1, "12", ""};
    steps[2].outcome.push_ok = true;
    steps[2].outcome.pulled = {subscribe_b(12)};
    steps[2].outcome.cursor = 12;
    steps[3] = {"a later acknowledgement at a passed revision", {}, 1, "20", ""};
    steps[3].outcome.push_ok = true;
    steps[3].outcome.acked = {{"subscription", A, 2}};
    steps[3].outcome.acked_revs = {15};
    steps[3].outcome.cursor = 20;
    steps[4] = {"account reset: start over, keep only this run's acknowledgement", {}, 1, "",
                R"([["subscription","%A",1]])"};
    steps[4].outcome.push_ok = true;
    steps[4].outcome.acked = {{"subscription", A, 3}};
    steps[4].outcome.acked_revs = {1};
    steps[4].outcome.history_lost = true;

    for (auto& step : steps) {
        SCOPED_TRACE(step.name);
        auto applied = library::apply_push_result(*lib, "acct-1", step.outcome);
        ASSERT_TRUE(applied) << applied.error().text;
        EXPECT_EQ(b_subscribed(), step.b_subscribed);
        EXPECT_EQ(get(library::KEY_CURSOR), step.cursor);
        std::string kept = step.kept;
        for (auto [mark, url] : {std::pair{"%A", A}, std::pair{"%B", B}}) {
            if (auto at = kept.find(mark); at != std::string::npos) kept.replace(at, 2, url);
        }
        EXPECT_EQ(get(library::KEY_ACKED_CHANGES).value_or(""), kept);
        EXPECT_EQ(applied->restarted, step.outcome.history_lost);
    }
    EXPECT_EQ(get(library::KEY_BOOTSTRAP_STATE), "");
}
