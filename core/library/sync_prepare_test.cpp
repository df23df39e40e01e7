#include "core/library/sync_prepare.h"

#include <gtest/gtest.h>

#include "core/db/outbox.h"
#include "core/library/sync_test_support.h"
#include "testing/log_capture.h"

using namespace tidelark;
using tidelark::testing::LogCapture;

namespace {

class SyncPrepare : public tidelark::testing::SyncLibraryTest {
protected:
    std::int64_t outbox() { return scalar("SELECT COUNT(*) FROM sync_outbox"); }
    SyncRequest prepare() {
        auto r = library::sync_prepare(*lib);
        EXPECT_TRUE(r) << (r ? "" : r.error().text);
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : SyncRequest{};
    }
};

// Catches a run prepared (or a bootstrap written) for an account that is not linked or must sign in again.
TEST_F(SyncPrepare, NoRunWhenSignedOutOrReauthRequired) {
    add_podcast("https://a.example/feed");
    for (bool linked : {false, true}) {
        if (linked) {
            link();
            set(library::KEY_BOOTSTRAP_STATE, "");
            set(library::KEY_AUTH_STATE, "reauth_required");
        }
        auto r = library::sync_prepare(*lib);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_FALSE(*r) << "linked " << linked;
        EXPECT_EQ(outbox(), 0);
        EXPECT_NE(get(library::KEY_BOOTSTRAP_STATE), std::optional<std::string>("done"));
    }
}

// Catches a bootstrap that misses a kind of thing, sends default preferences, leaves out inbox-only
// episodes, takes untouched ones, logs no count, or runs again on the next preparation.
TEST_F(SyncPrepare, FirstPreparationBootstrapsOnce) {
    const auto plain = add_podcast("https://a.example/feed", "Alpha");
    const auto fast = add_podcast("https://b.example/feed", "Beta");
    add_podcast("https://c.example/feed", "Gone", false);
    exec("UPDATE podcasts SET speed = 1.5 WHERE feed_url = 'https://b.example/feed'");
    const auto q1 = add_episode(plain, "https://a.example/1.mp3", "g1");
    const auto q2 = add_episode(fast, "https://b.example/2.mp3");
    const auto inbox_only = add_episode(plain, "https://a.example/3.mp3", "g3");
    add_episode(plain, "https://a.example/4.mp3", "g4");  // no history
    exec("INSERT INTO queue (episode_id, position) VALUES (" + std::to_string(q1) + ", 0), (" +
         std::to_string(q2) + ", 1)");
    exec("UPDATE episodes SET in_inbox = 1 WHERE id = " + std::to_string(inbox_only));
    exec("UPDATE episodes SET last_position = 5000 WHERE id = " + std::to_string(q2));
    link();
    set(library::KEY_BOOTSTRAP_STATE, "");

    LogCapture log("tidelark_core::library");
    const SyncRequest request = prepare();
    // 2 subscriptions + 1 preference set + 2 queue entries + 2 episodes with history.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO Erstabgleich: 7 Änderungen für den Server vorgemerkt"});
    EXPECT_EQ(get(library::KEY_BOOTSTRAP_STATE), std::optional<std::string>("done"));
    EXPECT_EQ(snapshot("SELECT entity, entity_key FROM sync_outbox ORDER BY entity, entity_key"),
              "episode_state | https://a.example/feed\x1fg3\n"
              "episode_state | https://b.example/feed\x1fhttps://b.example/2.mp3\n"
              "podcast_prefs | https://b.example/feed\n"
              "queue | https://a.example/feed\x1fg1\n"
              "queue | https://b.example/feed\x1fhttps://b.example/2.mp3\n"
              "subscription | https://a.example/feed\n"
              "subscription | https://b.example/feed\n");
    // The queue change that assign_queue_sort_keys wrote and the bootstrap's own are one row each.
    EXPECT_EQ(request.rows.size(), 7u);
    EXPECT_EQ(request.account_id, "acct-1");
    EXPECT_EQ(request.device_id, "dev-1");
    EXPECT_EQ(request.tokens, (Tokens{"acc-tok", "ref-tok"}));
    EXPECT_EQ(request.base_url, "https://sync.tidelark.app");
    // The episode with history carries every field, since the server has none of them.
    const auto* state = std::get_if<EpisodeState>(&request.rows.back().change);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->position_ms, std::optional<std::int64_t>(0));
    EXPECT_EQ(state->in_inbox, std::optional<bool>(true));

    exec("DELETE FROM sync_outbox");
    EXPECT_TRUE(prepare().rows.empty());
}

// Catches a batch that is too large, unordered, or not the oldest rows.
TEST_F(SyncPrepare, TakesThe500OldestRowsInSeqOrder) {
    link();
    for (int i = 0; i < 700; ++i) {
        ASSERT_TRUE(db::outbox_subscription(db(), "https://f.example/" + std::to_string(i), "T", false));
    }
    const SyncRequest request = prepare();
    ASSERT_EQ(request.rows.size(), 500u);
    const std::int64_t first = scalar("SELECT MIN(seq) FROM sync_outbox");
    for (std::size_t i = 0; i < request.rows.size(); ++i) {
        EXPECT_EQ(request.rows[i].seq, first + static_cast<std::int64_t>(i));
        EXPECT_EQ(request.rows[i].entity_key, "https://f.example/" + std::to_string(i));
    }
}

// Catches an unreadable outbox row that blocks the batch, is pushed, or is left to be read again.
TEST_F(SyncPrepare, UnreadableRowsAreLoggedAndDropped) {
    link();
    ASSERT_TRUE(db::outbox_subscription(db(), "https://ok.example/1", "T", false));
    ASSERT_TRUE(db::outbox_put(db(), "queue", "null-key", "upsert", std::nullopt));
    ASSERT_TRUE(db::outbox_put(db(), "queue", "bad-key", "upsert", std::string("{not json")));
    ASSERT_TRUE(db::outbox_subscription(db(), "https://ok.example/2", "T", false));

    LogCapture log("tidelark_core::library");
    const SyncRequest request = prepare();
    ASSERT_EQ(request.rows.size(), 2u);
    EXPECT_EQ(request.rows[0].entity_key, "https://ok.example/1");
    EXPECT_EQ(request.rows[1].entity_key, "https://ok.example/2");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR Unlesbare Outbox-Zeile queue/null-key wird verworfen: keine Nutzdaten");
    EXPECT_EQ(lines[1].rfind("ERROR Unlesbare Outbox-Zeile queue/bad-key wird verworfen: ", 0), 0u) << lines[1];
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox WHERE entity = 'queue'"), 0);
}

// Catches a lenient cursor reader that starts the pull from a misread revision.
TEST_F(SyncPrepare, CursorReadsStrictly) {
    link();
    const std::pair<const char*, std::int64_t> cases[] = {
        {"+42", 42}, {"-7", -7}, {" 42", 0}, {"", 0}, {"42x", 0}, {"99999999999999999999", 0}};
    for (const auto& [text, expected] : cases) {
        set(library::KEY_CURSOR, text);
        EXPECT_EQ(prepare().cursor, expected) << text;
    }
}

}  // namespace
