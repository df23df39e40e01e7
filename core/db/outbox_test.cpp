#include "core/db/outbox.h"

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/db/reads.h"
#include "core/library/library.h"
#include "testing/temp_dir.h"

// Records are built with brace lists that leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tidelark;
using tidelark::testing::TempDir;

namespace {

constexpr const char* FEED = "https://p.example/feed";

class Outbox : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = library::open_at(dir / "library.db");
        ASSERT_TRUE(opened) << opened.error().text;
        lib.emplace(std::move(*opened));
        exec(R"(INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'https://p.example/feed');
            INSERT INTO episodes (id, podcast_id, title, audio_url, guid, in_inbox)
              VALUES (10, 1, 'Mit Guid', 'https://p.example/a.mp3', 'g-10', 1),
                     (11, 1, 'Ohne Guid', 'https://p.example/b.mp3', NULL, 0);)");
    }
    db::Db& db() { return lib->db; }
    void exec(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }

    std::vector<OutboxRow> rows() {
        auto r = db::outbox_rows(db(), 500);
        EXPECT_TRUE(r) << r.error().text;
        return r ? *r : std::vector<OutboxRow>{};
    }
    std::int64_t scalar(const std::string& sql) {
        auto stmt = db().prepare_uncached(sql);
        EXPECT_TRUE(stmt);
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return stmt->column_int64(0);
    }
    Episode episode(std::int64_t id) {
        auto e = db::episode(db(), id);
        EXPECT_TRUE(e && *e);
        return e && *e ? **e : Episode{};
    }
    EpisodeRef ref(std::int64_t id) {
        auto r = db::episode_ref(db(), id);
        EXPECT_TRUE(r && *r);
        return r && *r ? **r : EpisodeRef{};
    }
    // The stored change of one row, read back with the protocol's reader.
    template <class T>
    T payload(const OutboxRow& row) {
        EXPECT_TRUE(row.payload);
        auto change = sync_protocol::parse_change(row.payload.value_or(""));
        EXPECT_TRUE(change) << change.error().text;
        EXPECT_TRUE(change && std::holds_alternative<T>(*change)) << *row.payload;
        return change && std::holds_alternative<T>(*change) ? std::get<T>(*change) : T{};
    }

    TempDir dir;
    std::optional<Library> lib;
};

// Catches a row per write instead of per thing, a lost field in the merge, or seq not following the last write.
TEST_F(Outbox, ScriptedChangesLeaveOneMergedRowPerThing) {
    const auto before = unix_now_secs();
    const EpisodeRef r = ref(10);
    ASSERT_TRUE(db::outbox_subscription(db(), FEED, "P", false));
    ASSERT_TRUE(db::outbox_queue_entry(db(), r, "a0"));

    Episode e = episode(10);
    auto write_state = [&](auto&& change) {
        const auto prev = db::EpisodeStatePrev::of(e);
        change(e);
        auto done = db::outbox_episode_state(db(), e, r, unix_now_secs(), prev);
        ASSERT_TRUE(done) << done.error().text;
    };
    write_state([](Episode& x) { x.is_favorite = true; });
    write_state([](Episode& x) { x.mark_played(); });
    write_state([](Episode& x) { x.last_position = 61'000; });
    ASSERT_TRUE(db::outbox_queue_entry(db(), r, "a5"));  // re-queued: a new key for the same entry

    const auto all = rows();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].entity, "subscription");
    EXPECT_EQ(all[1].entity, "episode_state");
    EXPECT_EQ(all[2].entity, "queue");
    EXPECT_LT(all[0].seq, all[1].seq);
    EXPECT_LT(all[1].seq, all[2].seq);
    // Six writes took six numbers from the one counter, starting at the seed 1.
    EXPECT_EQ(all[2].seq, 6);
    EXPECT_EQ(scalar("SELECT next FROM sync_seq"), 7);

    EXPECT_EQ(all[1].entity_key, std::string(FEED) + "\x1f" + "g-10");
    const auto state = payload<EpisodeState>(all[1]);
    EXPECT_EQ(state.favorite, true);
    EXPECT_EQ(state.played, true);
    EXPECT_EQ(state.in_inbox, false);  // marking played took it out of the inbox
    EXPECT_EQ(state.position_ms, 61'000);
    EXPECT_EQ(state.last_played, e.last_played);
    EXPECT_FALSE(state.duration_ms);  // never changed, never sent
    EXPECT_EQ(all[1].op, "upsert");

    const auto queue = payload<QueueEntry>(all[2]);
    EXPECT_EQ(queue.sort_key, "a5");
    EXPECT_EQ(queue.episode, r);
    EXPECT_GE(queue.changed_at, before);
    EXPECT_EQ(queue.rev, 0);
}

// Catches a rewrite that resets first_seen (the push rule would wait forever) or keeps the old seq.
TEST_F(Outbox, RewriteKeepsFirstSeenAndTakesNewSeq) {
    ASSERT_TRUE(db::outbox_subscription(db(), FEED, "P", false));
    exec("UPDATE sync_outbox SET first_seen = 1000, changed_at = 1000");
    const auto now = unix_now_secs();
    ASSERT_TRUE(db::outbox_subscription(db(), FEED, "P neu", false));
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].seq, 2);
    EXPECT_GE(all[0].changed_at, now);
    EXPECT_EQ(scalar("SELECT first_seen FROM sync_outbox"), 1000);
    EXPECT_EQ(payload<Subscription>(all[0]).title, "P neu");

    // Once acknowledged, the next change starts a new row with a new first_seen.
    ASSERT_TRUE(db::outbox_ack(db(), {{all[0].entity, all[0].entity_key, all[0].seq}}));
    ASSERT_TRUE(db::outbox_subscription(db(), FEED, "P", false));
    EXPECT_GE(scalar("SELECT first_seen FROM sync_outbox"), now);
}

// Catches an acknowledgement that ignores seq or entity and so deletes a row rewritten while the run was out.
TEST_F(Outbox, AckDeletesOnlyExactlyMatchingRows) {
    ASSERT_TRUE(db::outbox_subscription(db(), FEED, "P", false));
    ASSERT_TRUE(db::outbox_podcast_prefs(db(), FEED, PodcastPreferences{}));
    ASSERT_TRUE(db::outbox_queue_entry(db(), ref(11), "a0"));
    const auto pushed = rows();  // what a sync run took with it
    ASSERT_EQ(pushed.size(), 3u);

    ASSERT_TRUE(db::outbox_queue_entry(db(), ref(11), "b0"));  // written again before the answer

    std::vector<OutboxKey> acked;
    for (const auto& r : pushed) acked.push_back({r.entity, r.entity_key, r.seq});
    acked[1].entity = "subscription";  // the subscription's key with the prefs row's seq
    acked.push_back({"queue", "unbekannt", 1});
    ASSERT_TRUE(db::outbox_ack(db(), acked));

    const auto left = rows();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].entity, "podcast_prefs");
    EXPECT_EQ(left[1].entity, "queue");
    EXPECT_EQ(left[1].seq, 4);
    EXPECT_EQ(payload<QueueEntry>(left[1]).sort_key, "b0");
}

// Catches an acknowledgement that keeps the deletes made before a failing one.
TEST_F(Outbox, AckFailureRollsBackItsOwnTransaction) {
    ASSERT_TRUE(db::outbox_subscription(db(), FEED, "P", false));
    ASSERT_TRUE(db::outbox_subscription(db(), "https://fest.example/feed", "F", false));
    exec(R"(CREATE TRIGGER keep_fest BEFORE DELETE ON sync_outbox WHEN old.entity_key = 'https://fest.example/feed'
            BEGIN SELECT RAISE(ABORT, 'bleibt'); END;)");
    const auto all = rows();
    auto done = db::outbox_ack(db(), {{all[0].entity, all[0].entity_key, all[0].seq},
                                      {all[1].entity, all[1].entity_key, all[1].seq}});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Error::Kind::Database);
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_TRUE(db().autocommit());
}

// Catches pulled changes echoed back (a row or a payload built while recording is off; a bad title would fail).
TEST_F(Outbox, RecordChangesOffWritesAndBuildsNothing) {
    db().record_changes = false;
    const std::string bad_title = "\xff\xfe";
    EXPECT_TRUE(db::outbox_put(db(), "subscription", FEED, "upsert", std::string("{}")));
    EXPECT_TRUE(db::outbox_subscription(db(), FEED, bad_title, true));
    EXPECT_TRUE(db::outbox_queue_entry(db(), ref(10), "a0"));
    EXPECT_TRUE(db::outbox_queue_delete(db(), ref(10)));
    EXPECT_TRUE(db::outbox_podcast_prefs(db(), FEED, PodcastPreferences{}));
    EXPECT_TRUE(db::outbox_episode_state(db(), episode(10), ref(10), 5, std::nullopt));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(scalar("SELECT next FROM sync_seq"), 1);

    db().record_changes = true;
    auto failed = db::outbox_subscription(db(), FEED, bad_title, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Error::Kind::Json);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(scalar("SELECT next FROM sync_seq"), 1);  // no number used up by a failed write
}

// Catches a write that invents a seq when the counter row is missing.
TEST_F(Outbox, MissingSequenceRowFailsEveryWrite) {
    exec("DELETE FROM sync_seq");
    auto done = db::outbox_subscription(db(), FEED, "P", false);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Error::Kind::Database);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// Catches a wrong op or deleted flag, or a second row when subscribing again.
TEST_F(Outbox, UnsubscribeThenSubscribeReplacesTheRow) {
    ASSERT_TRUE(db::outbox_subscription(db(), FEED, "P", true));
    auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].op, "delete");
    EXPECT_TRUE(payload<Subscription>(all[0]).deleted);
    ASSERT_TRUE(db::outbox_subscription(db(), FEED, "P", false));
    all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].op, "upsert");
    EXPECT_EQ(all[0].entity_key, FEED);
    const auto sub = payload<Subscription>(all[0]);
    EXPECT_FALSE(sub.deleted);
    EXPECT_FALSE(sub.server_feed_id);
}

// Catches a removal with a sort key, wrong preference words, or a partial `changed` list.
TEST_F(Outbox, QueueRemovalAndPreferencesCarryTheirFixedMembers) {
    ASSERT_TRUE(db::outbox_queue_delete(db(), ref(11)));
    PodcastPreferences prefs;
    prefs.intro_skip_ms = 30'000;
    prefs.new_episode_target = NewEpisodeTarget::QueueEnd;
    prefs.auto_download = AutoDownload::Both;
    prefs.download_retention = DownloadRetention::QueueOnly;
    prefs.notify_new_episodes = false;
    ASSERT_TRUE(db::outbox_podcast_prefs(db(), FEED, prefs));
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);

    EXPECT_EQ(all[0].op, "delete");
    EXPECT_EQ(all[0].entity_key, std::string(FEED) + "\x1f" + "https://p.example/b.mp3");
    const auto removal = payload<QueueEntry>(all[0]);
    EXPECT_TRUE(removal.deleted);
    EXPECT_EQ(removal.sort_key, "");

    const auto p = payload<PodcastPrefs>(all[1]);
    EXPECT_EQ(all[1].op, "upsert");
    EXPECT_FALSE(p.speed);
    EXPECT_EQ(p.new_episode_target, "queue_end");
    EXPECT_EQ(p.auto_download, "both");
    EXPECT_EQ(p.download_retention, "queue_only");
    EXPECT_EQ(p.intro_skip_ms, 30'000);
    EXPECT_FALSE(p.notify_new_episodes);
    EXPECT_EQ(p.changed, (std::vector<std::string>{"speed", "new_episode_target", "auto_download",
                                                   "download_retention", "intro_skip_ms", "outro_skip_ms",
                                                   "deleted", "notify_new_episodes"}));
}

// Catches keys trimmed, folded, ignoring an empty guid, or differing from the protocol's rule.
TEST(EntityKey, EpisodeKeysFollowGuidThenAudioAddress) {
    struct Case {
        std::optional<std::string> guid;
        std::string key;
    };
    const Case cases[] = {
        {"g-1", "f\x1fg-1"},
        {"", "f\x1f"},  // an empty guid still counts
        {std::nullopt, "f\x1fhttps://a"},
        {" G ", "f\x1f G "},  // no trimming, no case folding
    };
    for (const auto& c : cases) {
        const EpisodeRef r{"f", c.guid, "https://a"};
        EXPECT_EQ(db::episode_entity_key(r), c.key);
        for (const Change& change : {Change(EpisodeState{r}), Change(QueueEntry{r})}) {
            EXPECT_EQ(library::change_entity_key(change), c.key);
            EXPECT_EQ(library::change_entity_key(change), sync_protocol::entity_key(change));
        }
    }
    EXPECT_EQ(library::change_entity_key(Subscription{"https://x/"}), "https://x/");
    EXPECT_EQ(library::change_entity_key(PodcastPrefs{"https://x/"}), "https://x/");
}

// Catches a key that moves with the audio address although a guid exists, or a missing episode as error.
TEST_F(Outbox, EpisodeRefReadsThePodcastsFeedAddress) {
    EXPECT_EQ(ref(10), (EpisodeRef{FEED, "g-10", "https://p.example/a.mp3"}));
    EXPECT_EQ(ref(11), (EpisodeRef{FEED, std::nullopt, "https://p.example/b.mp3"}));
    exec("UPDATE episodes SET audio_url = 'https://cdn.example/a.mp3' WHERE id = 10");
    EXPECT_EQ(db::episode_entity_key(ref(10)), std::string(FEED) + "\x1f" + "g-10");
    auto none = db::episode_ref(db(), 999);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// Catches unchanged fields sent (overwriting other devices) or changed ones missed, and a cleared last_played sent.
TEST(EpisodeStateDiff, SendsWhatDiffers) {
    Episode now;
    now.last_position = 5000;
    now.duration = 60'000;
    now.is_played = true;
    now.is_favorite = false;
    now.in_inbox = false;
    now.last_played = "2024-05-01T10:00:00+00:00";
    const auto same = db::EpisodeStatePrev::of(now);
    const EpisodeRef r{"f", std::nullopt, "a"};

    struct Case {
        const char* name;
        std::optional<db::EpisodeStatePrev> prev;
        EpisodeState want;
    };
    auto with = [&](auto change) {
        auto p = same;
        change(p);
        return p;
    };
    auto state = [&](std::optional<std::int64_t> pos, std::optional<std::int64_t> dur, std::optional<bool> played,
                     std::optional<bool> fav, std::optional<bool> inbox, std::optional<std::string> last) {
        return EpisodeState{r, pos, dur, played, fav, inbox, std::move(last), false, 0, 77};
    };
    const Case cases[] = {
        {"no previous: everything", std::nullopt,
         state(5000, 60'000, true, false, false, "2024-05-01T10:00:00+00:00")},
        {"nothing differs: full state without last_played", same, state(5000, 60'000, true, false, false, {})},
        {"position only", with([](auto& p) { p.last_position = 1; }), state(5000, {}, {}, {}, {}, {})},
        {"favourite only", with([](auto& p) { p.is_favorite = true; }), state({}, {}, {}, false, {}, {})},
        {"played and inbox", with([](auto& p) { p.is_played = false, p.in_inbox = true; }),
         state({}, {}, true, {}, false, {})},
        {"new last_played", with([](auto& p) { p.last_played.reset(); }),
         state({}, {}, {}, {}, {}, "2024-05-01T10:00:00+00:00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db::episode_state_change(now, r, 77, c.prev), c.want);
    }

    // A cleared last_played is never sent: with only that difference the full
    // state goes out instead, still without last_played.
    Episode cleared = now;
    cleared.last_played.reset();
    EXPECT_EQ(db::episode_state_change(cleared, r, 77, same), state(5000, 60'000, true, false, false, {}));
}

// Catches a write blocked or corrupted by a pending row without payload, unreadable, or of another kind.
TEST_F(Outbox, UnreadablePendingChangeIsReplacedUnmerged) {
    const EpisodeRef r = ref(11);
    const std::string key = db::episode_entity_key(r);
    Episode e = episode(11);
    const char* other_kind = R"('{"entity":"queue","episode":{"feed_url":"x","audio_url":"y"}}')";
    for (const char* pending : {"NULL", "'kein json'", other_kind}) {
        SCOPED_TRACE(pending);
        exec("DELETE FROM sync_outbox");
        auto insert = db().prepare_uncached(std::string("INSERT INTO sync_outbox (entity, entity_key, op, payload, "
                                                        "changed_at, seq) VALUES ('episode_state', ?1, 'upsert', ") +
                                            pending + ", 1, 1)");
        ASSERT_TRUE(insert);
        insert->bind_all(key);
        ASSERT_TRUE(insert->run());
        const auto prev = db::EpisodeStatePrev::of(e);
        Episode now = e;
        now.is_favorite = true;
        ASSERT_TRUE(db::outbox_episode_state(db(), now, r, 9, prev));
        const auto all = rows();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(payload<EpisodeState>(all[0]), (EpisodeState{r, {}, {}, {}, true, {}, {}, false, 0, 9}));
    }
}

// Catches a merge that keeps the first value of a field instead of the latest.
TEST_F(Outbox, MergeKeepsTheLatestValueOfEachField) {
    const EpisodeRef r = ref(10);
    Episode e = episode(10);
    auto step = [&](auto change) {
        const auto prev = db::EpisodeStatePrev::of(e);
        change(e);
        ASSERT_TRUE(db::outbox_episode_state(db(), e, r, 100, prev));
    };
    step([](Episode& x) { x.last_position = 1000; });
    step([](Episode& x) { x.is_favorite = true; });
    step([](Episode& x) { x.last_position = 2000; });
    step([](Episode& x) { x.is_favorite = false; });
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const auto state = payload<EpisodeState>(all[0]);
    EXPECT_EQ(state.position_ms, 2000);
    EXPECT_EQ(state.favorite, false);
    EXPECT_FALSE(state.played);
    EXPECT_EQ(state.changed_at, 100);
}

// Catches swapped columns in the ordered read, an ignored limit, or wrong extremes in the statistics.
TEST_F(Outbox, RowsAndStatistics) {
    auto empty = db::outbox_stats(db());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (db::OutboxStats{0, 0, 0}));
    exec(R"(INSERT INTO sync_outbox (entity, entity_key, op, payload, changed_at, seq, first_seen) VALUES
            ('queue', 'k2', 'delete', NULL, 300, 9, 250),
            ('subscription', 'k1', 'upsert', '{}', 200, 4, 100);)");
    auto limited = db::outbox_rows(db(), 1);
    ASSERT_TRUE(limited);
    ASSERT_EQ(limited->size(), 1u);
    EXPECT_EQ((*limited)[0], (OutboxRow{"subscription", "k1", "upsert", "{}", 200, 4}));
    EXPECT_EQ(rows()[1], (OutboxRow{"queue", "k2", "delete", std::nullopt, 300, 9}));
    auto stats = db::outbox_stats(db());
    ASSERT_TRUE(stats);
    EXPECT_EQ(*stats, (db::OutboxStats{2, 300, 100}));
    auto len = db::outbox_len(db());
    ASSERT_TRUE(len);
    EXPECT_EQ(*len, 2);
}

}  // namespace
