/*
 * Runs made-up feeds through the refresh code and compares what is left behind: rows, queue order,
 * log lines and returned summaries. Tests on the fixture arrange tables by SQL, call the library,
 * then read the tables back as text or as a count, so the steps of one test build on the same
 * database. Two devices recur: updated_at is set back to a fixed time in 2000 so that a rewrite
 * shows, and triggers or a page limit make SQLite refuse a write at a chosen point. The lookup
 * test at the end works on a parsed feed in memory and needs no database.
 */
#include "core/library/refresh.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string_view>

#include "core/clock.h"
#include "core/library/sync_apply.h"
#include "core/library/sync_test_support.h"
#include "testing/log_capture.h"

using namespace tidelark;
using tidelark::testing::LogCapture;

namespace {

// The fixed description and duration matter: rows that tests insert by SQL repeat 'Beschreibung'
// and 60000 so that they count as equal to the fetched episode. Changing either value here turns
// those unchanged rows into changed ones. A guid left out and an empty guid are different inputs,
// and both are used.
ParsedEpisode fetched(std::string title, std::string audio_url, std::optional<std::string> guid = std::nullopt) {
    ParsedEpisode e;
    e.title = std::move(title);
    e.audio_url = std::move(audio_url);
    e.guid = std::move(guid);
    e.description = "Beschreibung";
    e.duration = 60000;
    return e;
}

Chapter chapter(std::int64_t start_ms, std::string title) {
    Chapter c;
    c.start_ms = start_ms;
    c.title = std::move(title);
    return c;
}

ParsedFeed feed_of(std::string url, std::string title, std::vector<ParsedEpisode> episodes) {
    ParsedFeed f;
    f.feed_url = std::move(url);
    f.title = std::move(title);
    f.episodes = std::move(episodes);
    return f;
}

class Refresh : public tidelark::testing::SyncLibraryTest {
protected:
    // Reports an error as a test failure but lets the test go on with an empty summary, so later
    // checks then fail on 0 applied feeds. Tests that expect an error call apply_refresh_result
    // themselves.
    RefreshSummary apply(const std::vector<ParsedFeed>& feeds, bool route = true) {
        auto r = library::apply_refresh_result(*lib, feeds, route);
        EXPECT_TRUE(r) << (r ? "" : r.error().text);
        return r ? *r : RefreshSummary{};
    }
    // Gives one title per line in queue order, with a line break after the last one too; an empty
    // queue gives an empty string.
    std::string queue_titles() {
        return snapshot("SELECT e.title FROM queue q JOIN episodes e ON e.id = q.episode_id ORDER BY q.position");
    }
    std::vector<std::string> titles(const RefreshSummary& s) {
        std::vector<std::string> t;
        for (const auto& e : s.new_episodes) t.push_back(e.title);
        return t;
    }
};

// Catches a plan that asks the server while the account must sign in again or has no tokens, or that
// leaves out a feed the server has not seen yet.
TEST_F(Refresh, PlanTakesTheRoadTheAccountAllows) {
    // Without podcasts or an account the plan equals a default one: no direct feeds and no server
    // part.
    auto empty = library::refresh_plan(*lib);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, RefreshPlan{});

    // Row order and the expected direct order differ on purpose: b is inserted before a, the
    // direct plan lists a first, and the server list keeps b first. The unsubscribed podcast must
    // turn up in neither.
    add_podcast("https://b.example/feed", "beta");
    add_podcast("https://a.example/feed", "Alpha");
    add_podcast("https://u.example/feed", "Unsubscribed", false);
    // Just b gets a revision. The podcast a has none yet and must still be asked for, with
    // revision 0, once the account is linked.
    exec("UPDATE podcasts SET server_feed_rev = 12 WHERE feed_url = 'https://b.example/feed'");
    const RefreshPlan direct{{"https://a.example/feed", "https://b.example/feed"}, std::nullopt};
    EXPECT_EQ(*library::refresh_plan(*lib), direct);  // no account

    link();
    auto linked = library::refresh_plan(*lib);
    ASSERT_TRUE(linked) << linked.error().text;
    EXPECT_TRUE(linked->direct_feeds.empty());
    ASSERT_TRUE(linked->server);
    EXPECT_EQ(linked->server->account_id, "acct-1");
    EXPECT_EQ(linked->server->tokens, (Tokens{"acc-tok", "ref-tok"}));
    EXPECT_EQ(linked->server->feeds,
              (std::vector<FeedCursor>{{"https://b.example/feed", 12}, {"https://a.example/feed", 0}}));

    set(library::KEY_AUTH_STATE, "reauth_required");
    // The auth state alone has changed since the linked plan; the account and its tokens were not
    // touched by this test. That is enough to bring back the same direct plan as before linking.
    EXPECT_EQ(*library::refresh_plan(*lib), direct);
}

// Catches an upsert that rewrites unchanged podcasts or episodes (their updated_at moves) or routes them again.
TEST_F(Refresh, ApplyingTheSameFeedsTwiceRewritesNothing) {
    // The three episodes cover the ways of being recognised on the second run: by guid, by audio
    // address without a guid, and by audio address with an empty guid.
    const std::vector<ParsedFeed> feeds = {
        feed_of("https://a.example/feed", "A", {fetched("a1", "https://a.example/1.mp3", "g1"),
                                                 fetched("a2", "https://a.example/2.mp3")}),
        feed_of("https://b.example/feed", "B", {fetched("b1", "https://b.example/1.mp3", "")})};
    const RefreshSummary first = apply(feeds);
    EXPECT_EQ(first.feeds_applied, 2u);
    EXPECT_EQ(titles(first), (std::vector<std::string>{"a1", "a2", "b1"}));
    // Sets both tables back to a time no new write can produce. Without this, a rewrite falling in
    // the same second as the first run could go unnoticed.
    exec("UPDATE episodes SET updated_at = '2000-01-01 00:00:00'");
    exec("UPDATE podcasts SET updated_at = '2000-01-01 00:00:00'");

    const RefreshSummary second = apply(feeds);
    // An unchanged feed still commits its transaction, so it counts as applied although it writes
    // no podcast or episode row.
    EXPECT_EQ(second.feeds_applied, 2u);
    EXPECT_TRUE(second.new_episodes.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes"), 3);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes WHERE updated_at <> '2000-01-01 00:00:00'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM podcasts WHERE updated_at <> '2000-01-01 00:00:00'"), 0);

    // Without a description the stored one is cleared, which is a change.
    auto changed = feeds;
    // One episode of three loses its description, so a1 alone may leave the year 2000; a2 and b1
    // go through the same call and must keep their old time.
    changed[0].episodes[0].description.reset();
    apply(changed);
    EXPECT_EQ(snapshot("SELECT title, COALESCE(description, '∅') FROM episodes WHERE updated_at <> "
                       "'2000-01-01 00:00:00'"),
              "a1 | ∅\n");
}

// Catches episodes of import or subscribe results that are routed, queued or marked for download.
TEST_F(Refresh, UnroutedFeedsOnlyStore) {
    // The podcast exists beforehand with a queue target, so routing would be visible if it
    // happened. With routing off, the target must be ignored and the summary must name no new
    // episode, though the row is stored.
    add_podcast("https://a.example/feed", "A");
    exec("UPDATE podcasts SET new_episode_target = 'queue_end'");
    const RefreshSummary s =
        apply({feed_of("https://a.example/feed", "A", {fetched("a1", "https://a.example/1.mp3", "g1")})}, false);
    EXPECT_EQ(s.feeds_applied, 1u);
    EXPECT_TRUE(s.new_episodes.empty());
    EXPECT_EQ(snapshot("SELECT in_inbox, auto_download_pending FROM episodes"), "0 | 0\n");
    EXPECT_EQ(queue_titles(), "");
}

// Catches new episodes put in the wrong place of the queue, or marked for download against the preference.
TEST_F(Refresh, NewEpisodesAreRoutedByPreference) {
    struct Case {
        const char* target;
        const char* auto_download;
        bool queue_before;
        const char* queue;
        const char* flags;  // in_inbox | auto_download_pending of A and B
    };
    // In the first case the queue is H, X and the anchor is H. A goes right behind H, giving H, A,
    // X; B goes behind the same anchor, giving H, B, A, X. With an empty queue there is no anchor
    // and B still ends before A, while queue_end keeps feed order. The flags show that new_episode
    // and both mark the rows, whereas never and queue_added leave the pending flag at 0, even for
    // episodes that were queued.
    const Case cases[] = {
        {"queue_front", "new_episode", true, "H\nB\nA\nX\n", "0 | 1\n0 | 1\n"},
        {"queue_front", "never", false, "B\nA\n", "0 | 0\n0 | 0\n"},
        {"queue_end", "queue_added", true, "H\nX\nA\nB\n", "0 | 0\n0 | 0\n"},
        {"inbox", "both", true, "H\nX\n", "1 | 1\n1 | 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.auto_download);
        // The cases share one database, so queue, episodes and podcasts left by the case before
        // have to go first.
        exec("DELETE FROM queue; DELETE FROM episodes; DELETE FROM podcasts");
        const auto other = add_podcast("https://o.example/feed", "O");
        if (c.queue_before) {
            const auto h = add_episode(other, "https://o.example/h.mp3", "h", "H");
            const auto x = add_episode(other, "https://o.example/x.mp3", "x", "X");
            exec("INSERT INTO queue (episode_id, position) VALUES (" + std::to_string(h) + ", 0), (" +
                 std::to_string(x) + ", 1)");
        }
        add_podcast("https://a.example/feed", "P");
        // The preferences are read from the stored podcast, so it must exist with them before the
        // feed is applied; a podcast first created by the feed would not have them.
        exec(std::string("UPDATE podcasts SET new_episode_target = '") + c.target + "', auto_download = '" +
             c.auto_download + "' WHERE feed_url = 'https://a.example/feed'");
        const RefreshSummary s = apply({feed_of("https://a.example/feed", "P",
                                                {fetched("A", "https://a.example/a.mp3", "ga"),
                                                 fetched("B", "https://a.example/b.mp3", "gb")})});
        EXPECT_EQ(titles(s), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(queue_titles(), c.queue);
        EXPECT_EQ(snapshot("SELECT in_inbox, auto_download_pending FROM episodes WHERE guid IN ('ga', 'gb') "
                           "ORDER BY guid"),
                  c.flags);
        // Character 4 of the flags is the pending flag of A: in "0 | 1" the positions 0 to 4 hold
        // 0, space, bar, space, 1. This checks that the returned episode agrees with its stored
        // row.
        EXPECT_EQ(s.new_episodes[0].auto_download_pending, std::string(c.flags).substr(4, 1) == "1");
    }
}

// Statements run on the connection while it lives that write the episodes table (not those of its
// triggers).
class EpisodeWrites {
public:
    // SQLite keeps one trace callback per connection, so this replaces an earlier one. It also
    // keeps the address of this object, which must therefore stay where it is and end before the
    // connection does.
    explicit EpisodeWrites(db::Db& db) : db_(db) {
        sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &EpisodeWrites::seen, this);
    }
    // An empty mask and a null callback turn tracing off; otherwise the next statement on the
    // connection would call back into a destroyed object.
    ~EpisodeWrites() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
    int count = 0;

private:
    // For a statement event the last argument is the SQL text as it was prepared. Statements
    // inside triggers arrive as SQL comments starting with two dashes, so the prefix test below
    // passes them by.
    static int seen(unsigned, void* self, void*, void* text) {
        const std::string_view sql(static_cast<const char*>(text));
        // The comparison is exact in case and spacing, and the text must begin with the verb.
        // These prefixes have to follow the wording of the library's own episode statements, or
        // the count stays 0 whatever is written.
        if (sql.starts_with("UPDATE episodes") || sql.starts_with("INSERT INTO episodes")) {
            ++static_cast<EpisodeWrites*>(self)->count;
        }
        return 0;
    }
    db::Db& db_;
};

// Catches storing that runs a write for each unchanged episode of a re-fetched feed (an UPDATE that
// matches no row still reads and compares it): a periodic refresh of unchanged feeds should cost
// next to nothing.
TEST_F(Refresh, AnUnchangedFeedRunsNoEpisodeWrite) {
    // Every fifth episode has an empty guid, 10 of the 50, and must be recognised by its audio
    // address; the other 40 are recognised by guid.
    std::vector<ParsedEpisode> episodes;
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        episodes.push_back(fetched("e" + n, "https://a.example/" + n + ".mp3", i % 5 == 0 ? "" : "g" + n));
    }
    // Chapters and a published time are set on one episode each, so that these fields too must
    // compare equal to their stored form on the second run.
    episodes[3].chapters = {chapter(0, "Intro")};
    episodes[4].published = "2026-01-01T00:00:00Z";
    const std::vector<ParsedFeed> feeds = {feed_of("https://a.example/feed", "A", episodes)};
    apply(feeds);

    // Counting begins after the first run, whose 50 inserts are expected. From here on a single
    // insert or update of an episode breaks the test.
    EpisodeWrites writes(db());
    const RefreshSummary again = apply(feeds);
    EXPECT_TRUE(again.new_episodes.empty());
    EXPECT_EQ(writes.count, 0);
}

// Catches a shortcut for unchanged episodes that passes by an episode the upsert would rewrite or
// insert: each case stores some rows, applies a feed, and must leave the same rows as the upsert of
// every episode one by one.
TEST_F(Refresh, StoringAFeedLeavesTheRowsTheUpsertOfEachEpisodeLeaves) {
    // Takes the episode by value, changes the copy and returns it, so that a case can state in
    // place how it departs from what fetched() builds.
    const auto with = [](ParsedEpisode e, auto change) {
        change(e);
        return e;
    };
    struct Case {
        const char* name;
        const char* stored;  // SQL run after the podcast (id ?P) exists
        std::vector<ParsedEpisode> feed;
    };
    const std::string p = "(SELECT id FROM podcasts)";
    // Two cases depend on the order inside a feed. Episode m moves from old.mp3 to new.mp3, so the
    // next one, naming old.mp3 without a guid, finds no row there and becomes a new one; a lookup
    // prepared before the feed and not kept current would still lead to m. With guid gd brought
    // three times, d1 is inserted, d2 rewrites that row, and the repeated d2 changes nothing,
    // leaving one row.
    const Case cases[] = {
        {"two stored rows share the guid",
         "INSERT INTO episodes (podcast_id, title, audio_url, guid, description, duration) VALUES (?P, 'x1', "
         "'https://a.example/x1.mp3', 'dup', 'Beschreibung', 60000), (?P, 'x2', 'https://a.example/x2.mp3', 'dup', "
         "'Beschreibung', 60000)",
         {fetched("x2", "https://a.example/x2.mp3", "dup")}},
        {"a stored row without guid takes the fetched one",
         "INSERT INTO episodes (podcast_id, title, audio_url, description, duration) VALUES (?P, 'y', "
         "'https://a.example/y.mp3', 'Beschreibung', 60000)",
         {fetched("y", "https://a.example/y.mp3", "gy")}},
        {"an empty fetched guid replaces a stored one",
         "INSERT INTO episodes (podcast_id, title, audio_url, guid, description, duration) VALUES (?P, 'z', "
         "'https://a.example/z.mp3', 'gz', 'Beschreibung', 60000)",
         {fetched("z", "https://a.example/z.mp3", "")}},
        {"a stored duration of NULL and a description of '' against none",
         "INSERT INTO episodes (podcast_id, title, audio_url, guid, description, duration) VALUES (?P, 'n', "
         "'https://a.example/n.mp3', 'gn', '', NULL)",
         {with(fetched("n", "https://a.example/n.mp3", "gn"), [](ParsedEpisode& e) { e.description.reset(); })}},
        {"a number stored as the published time",
         "INSERT INTO episodes (podcast_id, title, audio_url, guid, description, duration, published) VALUES (?P, "
         "'t', 'https://a.example/t.mp3', 'gt', 'Beschreibung', 60000, CAST(2026 AS INTEGER))",
         {with(fetched("t", "https://a.example/t.mp3", "gt"), [](ParsedEpisode& e) { e.published = "2026"; })}},
        {"two stored rows without guid share the audio address",
         "INSERT INTO episodes (podcast_id, title, audio_url, description, duration) VALUES (?P, 'u1', "
         "'https://a.example/u.mp3', 'Beschreibung', 60000), (?P, 'u2', 'https://a.example/u.mp3', 'Beschreibung', "
         "60000)",
         {fetched("u2", "https://a.example/u.mp3")}},
        {"the feed moves an episode, then names its old address again",
         "INSERT INTO episodes (podcast_id, title, audio_url, guid, description, duration) VALUES (?P, 'm', "
         "'https://a.example/old.mp3', 'gm', 'Beschreibung', 60000)",
         {fetched("m", "https://a.example/new.mp3", "gm"), fetched("again", "https://a.example/old.mp3")}},
        {"the feed brings one guid twice",
         "SELECT 1",
         {fetched("d1", "https://a.example/d1.mp3", "gd"), fetched("d2", "https://a.example/d2.mp3", "gd"),
          fetched("d2", "https://a.example/d2.mp3", "gd")}},
        {"unchanged beside changed fields",
         "INSERT INTO episodes (podcast_id, title, audio_url, guid, description, duration, image_url, "
         "chapters_json) VALUES (?P, 'c', 'https://a.example/c.mp3', 'gc', 'Beschreibung', 60000, 'https://i', "
         "'[]'), (?P, 'k', 'https://a.example/k.mp3', 'gk', 'Beschreibung', 60000, NULL, NULL)",
         {with(fetched("c", "https://a.example/c.mp3", "gc"), [](ParsedEpisode& e) { e.image_url = ""; }),
          with(fetched("k", "https://a.example/k.mp3", "gk"), [](ParsedEpisode& e) { e.duration = 0; }),
          with(fetched("c", "https://a.example/c.mp3", "gc"),
               [](ParsedEpisode& e) { e.chapters = {chapter(1000, "Eins")}; })}},
    };
    // The mark ∅ keeps NULL apart from an empty string, and typeof(published) keeps the number
    // 2026 apart from the text '2026', which print alike. The last column tells whether a row was
    // written after the times were set back. Ids serve as order but are not printed, since the two
    // runs may get different ones.
    const std::string rows =
        "SELECT title, audio_url, COALESCE(description, '∅'), COALESCE(published, '∅'), typeof(published), "
        "COALESCE(duration, '∅'), COALESCE(guid, '∅'), COALESCE(image_url, '∅'), COALESCE(chapters_json, '∅'), "
        "updated_at <> '2000-01-01 00:00:00' FROM episodes ORDER BY id";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string by_feed;
        // The run through the whole feed must come first: it fills by_feed, which the second run,
        // episode by episode, is compared with.
        for (const bool one_by_one : {false, true}) {
            exec("DELETE FROM episodes; DELETE FROM podcasts");
            const auto podcast = add_podcast("https://a.example/feed", "A");
            std::string stored = c.stored;
            // Replaces each ?P with the id this run's podcast received, as some statements insert
            // two rows. The replacement is a number and holds no ?P, so the loop ends.
            for (auto at = stored.find("?P"); at != std::string::npos; at = stored.find("?P")) {
                stored.replace(at, 2, std::to_string(podcast));
            }
            exec(stored);
            exec("UPDATE episodes SET updated_at = '2000-01-01 00:00:00'");
            if (one_by_one) {
                for (const ParsedEpisode& e : c.feed) (void)db::upsert_episode(db(), podcast, e, false);
                EXPECT_EQ(snapshot(rows), by_feed);
            } else {
                // Routing is off here because the other run calls the bare upsert, which puts
                // nothing into the queue.
                apply({feed_of("https://a.example/feed", "A", c.feed)}, false);
                by_feed = snapshot(rows);
            }
        }
    }
}

// Catches a failed feed that takes earlier feeds with it, leaves its own writes, or still lets the
// replay and expiry run.
TEST_F(Refresh, FailingFeedKeepsEarlierFeedsAndSkipsReplayAndExpiry) {
    // The trigger refuses the podcast's own row, not one of its episodes, so the whole feed fails
    // instead of one episode being skipped. Its message becomes the error text checked below.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON podcasts WHEN NEW.feed_url = 'https://bad.example/feed' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // This change fits episode a1 of the first feed, which does get stored. If the replay ran,
    // last_position would become 4000; it has to stay 0.
    EpisodeState waiting;
    waiting.episode = {"https://a.example/feed", "g1", "https://a.example/1.mp3"};
    waiting.position_ms = 4000;
    ASSERT_TRUE(library::defer_change(*lib, waiting));
    // A stored_at of 1 is one second after the start of 1970, far beyond 30 days, so an expiry
    // would surely delete this row. Both deferred rows must still be there at the end.
    exec("INSERT INTO sync_deferred (entity, entity_key, payload, stored_at) VALUES ('queue', 'old', '{}', 1)");

    auto r = library::apply_refresh_result(
        *lib,
        {feed_of("https://a.example/feed", "A", {fetched("a1", "https://a.example/1.mp3", "g1")}),
         feed_of("https://bad.example/feed", "Bad", {fetched("x", "https://bad.example/x.mp3")}),
         feed_of("https://c.example/feed", "C", {fetched("c1", "https://c.example/1.mp3")})},
        true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "refused");
    // The third feed is missing as well: feeds after the failing one are not tried.
    EXPECT_EQ(snapshot("SELECT feed_url FROM podcasts"), "https://a.example/feed\n");
    EXPECT_EQ(snapshot("SELECT title, last_position FROM episodes"), "a1 | 0\n");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_deferred"), 2);
}

// Catches a full disk that lets a feed go on row by row (part of it stored outside any transaction, a log
// line per episode), that takes the feeds committed before it along, or a feed the next refresh does not
// store whole. The disk fills either on the podcast's own row or among its episodes.
TEST_F(Refresh, AFullDiskFailsTheFeedWholeAndKeepsTheFeedsBeforeIt) {
    const std::string large(8000, 'x');
    struct Case {
        const char* where;
        bool new_podcast;  // the full podcast is new and its own row fills the disk
    };
    for (const Case c : {Case{"episodes", false}, Case{"podcast row", true}}) {
        SCOPED_TRACE(c.where);
        exec("PRAGMA max_page_count = 1073741823");
        // The outbox is emptied too, because the check near the end expects exactly one entry in
        // it.
        exec("DELETE FROM queue; DELETE FROM episodes; DELETE FROM podcasts; DELETE FROM sync_outbox");
        // Gives the pages freed by the deletes back to the file. If they stayed, they would be
        // extra room on top of the 60 pages granted below, and the disk might not fill where it
        // should. VACUUM cannot run inside an open transaction.
        exec("VACUUM");
        const auto b = add_podcast("https://b.example/feed", "B");
        add_episode(b, "https://b.example/old.mp3", "old", "old");
        exec("UPDATE episodes SET updated_at = '2000-01-01 00:00:00'");
        // In the first case the full feed belongs to this same podcast, so its stored episode must
        // come through the rollback with its old time.
        const std::string rows_before = snapshot("SELECT podcast_id, title, updated_at FROM episodes ORDER BY id");

        ParsedFeed full = feed_of(c.new_podcast ? "https://n.example/feed" : "https://b.example/feed", "Full", {});
        // With a description of 1,000,000 characters the podcast's own row already exceeds the
        // room, before any episode is reached.
        if (c.new_podcast) full.description = std::string(1'000'000, 'd');
        for (int i = 0; i < 200; ++i) {
            // The guids g0 to g199 start with a letter that no other guid in this test starts
            // with, so the count by 'g%' at the end finds these episodes alone.
            ParsedEpisode e = fetched("f" + std::to_string(i), "https://f.example/" + std::to_string(i) + ".mp3",
                                      "g" + std::to_string(i));
            e.description = large;
            full.episodes.push_back(std::move(e));
        }
        const std::vector<ParsedFeed> feeds = {
            feed_of("https://a.example/feed", "A",
                    {fetched("a1", "https://a.example/1.mp3", "a1"), fetched("a2", "https://a.example/2.mp3", "a2")}),
            full, feed_of("https://c.example/feed", "C", {fetched("c1", "https://c.example/1.mp3", "c1")})};
        // Leaves room for 60 more pages, which is 245,760 bytes at SQLite's default page size of
        // 4096. The small feed A fits; the 200 descriptions of 8000 characters, 1,600,000 in all,
        // do not.
        exec("PRAGMA max_page_count = " + std::to_string(scalar("PRAGMA page_count") + 60));

        LogCapture log("tidelark_core::library");
        auto r = library::apply_refresh_result(*lib, feeds, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "database or disk is full");
        // One line for the whole failure shows that the feed stopped at the full disk instead of
        // trying, and logging, each remaining episode.
        ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_NE(log.lines()[0].find("database or disk is full"), std::string::npos) << log.lines()[0];
        // A before it committed; the full feed's rows as before; C not applied.
        EXPECT_EQ(snapshot("SELECT feed_url FROM podcasts ORDER BY feed_url"),
                  "https://a.example/feed\nhttps://b.example/feed\n");
        EXPECT_EQ(snapshot("SELECT podcast_id, title, updated_at FROM episodes WHERE podcast_id = " +
                           std::to_string(b) + " ORDER BY id"),
                  rows_before);
        EXPECT_EQ(snapshot("SELECT title FROM episodes WHERE podcast_id <> " + std::to_string(b) + " ORDER BY id"),
                  "a1\na2\n");
        // The entry for A was committed together with its new podcast. The feed that was rolled
        // back and feed C, which was not reached, leave none.
        EXPECT_EQ(snapshot("SELECT entity_key FROM sync_outbox"), "https://a.example/feed\n");

        // Once there is room, the next refresh stores the whole feed as new.
        exec("PRAGMA max_page_count = 1073741823");
        // All 200 come back as new, which they could not if some had stayed behind from the failed
        // attempt.
        const RefreshSummary again = apply({full});
        EXPECT_EQ(again.new_episodes.size(), 200u);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes WHERE guid LIKE 'g%'"), 200);
    }
}

// Catches a replay that does not follow applied feeds, an expiry that takes rows younger than 30 days,
// or a missing log line of what was caught up.
TEST_F(Refresh, SuccessfulApplicationReplaysAndExpires) {
    EpisodeState waiting;
    waiting.episode = {"https://a.example/feed", "g1", "https://a.example/1.mp3"};
    waiting.position_ms = 4000;
    ASSERT_TRUE(library::defer_change(*lib, waiting));
    // Two changes wait for episodes of a feed that never comes.
    for (const char* guid : {"over", "under"}) {
        EpisodeState never;
        never.episode = {"https://never.example/feed", guid, "https://never.example/1.mp3"};
        never.played = true;
        ASSERT_TRUE(library::defer_change(*lib, never));
    }
    // The time is read once so that both ages are measured from the same moment. 30 days are
    // 2,592,000 seconds: the first row is one second past that, the second five seconds short of
    // it, which leaves time for the test to run before the expiry compares.
    const std::int64_t now = unix_now_secs();
    exec("UPDATE sync_deferred SET stored_at = " + std::to_string(now - 2'592'001) + " WHERE entity_key LIKE '%over'");
    exec("UPDATE sync_deferred SET stored_at = " + std::to_string(now - 2'592'000 + 5) +
         " WHERE entity_key LIKE '%under'");

    // Capturing starts after the changes were deferred, so the list below holds what the
    // application of the feed logs.
    LogCapture log("tidelark_core::library");
    apply({feed_of("https://a.example/feed", "A", {fetched("a1", "https://a.example/1.mp3", "g1")})});
    EXPECT_EQ(scalar("SELECT last_position FROM episodes"), 4000);
    // The key is the feed address, the byte 0x1F and the guid. A hex escape in a C++ literal takes
    // in all hex digits that follow; this one ends properly because u is not one, but a guid
    // beginning with a to f or a digit would need a split literal.
    EXPECT_EQ(snapshot("SELECT entity_key FROM sync_deferred"), "https://never.example/feed\x1funder\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "INFO Nachgetragen: 1 Hörzustände, 0 Warteschlangeneinträge, die auf ihre Folge "
                               "gewartet haben"});
}

// Catches the identity rules of the episode upsert: guid first, audio address only for episodes the
// guid cannot tell apart, chapters check cleared when the address moves.
TEST_F(Refresh, UpsertFindsTheStoredEpisodeByGuidThenAudioAddress) {
    const auto p = add_podcast("https://a.example/feed");
    const auto with_guid = add_episode(p, "https://a.example/1.mp3", "g1", "one");
    const auto without_guid = add_episode(p, "https://a.example/2.mp3", std::nullopt, "two");
    // Both rows start as checked, so the final snapshot can show which one lost the mark: the row
    // whose address moved, not the one that merely gained a guid.
    exec("UPDATE episodes SET chapters_checked_at = 5");
    struct Case {
        ParsedEpisode episode;
        std::optional<std::int64_t> stored;  // none: a new row
    };
    // The cases run in order and build on each other. The first moves g1 to moved.mp3. The second
    // has that address but an unknown guid, and since the row there has a guid of its own, a new
    // row is made. The third gives the row without a guid the guid g2. The last has no guid, so
    // either row at moved.mp3 could match; the older one is taken and keeps g1.
    const Case cases[] = {
        {fetched("one", "https://a.example/moved.mp3", "g1"), with_guid},
        {fetched("new", "https://a.example/moved.mp3", "g-new"), std::nullopt},
        {fetched("two", "https://a.example/2.mp3", "g2"), without_guid},
        {fetched("one", "https://a.example/moved.mp3"), with_guid},
    };
    for (const auto& c : cases) {
        auto r = db::upsert_episode(db(), p, c.episode, false);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->inserted, !c.stored) << c.episode.title;
        if (c.stored) {
            EXPECT_EQ(r->id, *c.stored) << c.episode.title;
        }
    }
    EXPECT_EQ(snapshot("SELECT title, audio_url, guid, COALESCE(chapters_checked_at, '∅') FROM episodes ORDER BY id"),
              "one | https://a.example/moved.mp3 | g1 | ∅\n"
              "two | https://a.example/2.mp3 | g2 | 5\n"
              "new | https://a.example/moved.mp3 | g-new | ∅\n");
}

// Catches feed pointers stored under a similar address, or one failing pointer that stops or undoes the rest.
TEST_F(Refresh, FeedPointersGoToTheExactAddress) {
    add_podcast("https://a.example/feed");
    add_podcast("https://b.example/feed");
    // The first address differs from a stored one by its final slash alone. It must reach no
    // podcast, and the two pointers after it must still be stored.
    library::store_server_feed_ids(*lib, {{"https://a.example/feed/", "x", 3},
                                          {"https://a.example/feed", "sa", 7},
                                          {"https://b.example/feed", "sb", 9}});
    EXPECT_EQ(snapshot("SELECT feed_url, server_feed_id, server_feed_rev FROM podcasts ORDER BY id"),
              "https://a.example/feed | sa | 7\nhttps://b.example/feed | sb | 9\n");

    // Makes the update fail for one chosen server id, so the pointer before a valid one can be
    // made to fail.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF server_feed_id ON podcasts WHEN NEW.server_feed_id = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    LogCapture log("tidelark_core::library");
    library::store_server_feed_ids(*lib, {{"https://a.example/feed", "boom", 8}, {"https://b.example/feed", "sb2", 10}});
    // The refused pointer leaves both old values, sa and 7, not a new revision beside the old id;
    // the next pointer is stored in full.
    EXPECT_EQ(snapshot("SELECT feed_url, server_feed_id, server_feed_rev FROM podcasts ORDER BY id"),
              "https://a.example/feed | sa | 7\nhttps://b.example/feed | sb2 | 10\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN Feed-Zeiger für https://a.example/feed nicht gespeichert: "
                                                    "refused"});
}

// Catches a kept preview episode that subscribes its podcast, lands in the inbox, or a missing key that
// writes anything.
TEST_F(Refresh, KeepingAPreviewedEpisodeStoresOnlyIt) {
    const ParsedFeed feed = feed_of("https://p.example/feed", "Preview",
                                    {fetched("x", "https://p.example/x.mp3", "gx"),
                                     fetched("y", "https://p.example/y.mp3", "gy")});
    // No episode of the feed has this address, so the call ends with an error and not even the
    // podcast row may remain.
    auto missing = library::apply_feed(*lib, feed, {"https://p.example/z.mp3", std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text, "Folge nicht im Feed gefunden");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM podcasts"), 0);

    // The key is built from the parsed episode itself, carrying its guid gy and its address, as a
    // preview has no id to name it by.
    auto kept = library::apply_feed(*lib, feed, library::episode_key(feed.episodes[1]));
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(kept->title, "y");
    EXPECT_FALSE(kept->in_inbox);
    EXPECT_EQ(snapshot("SELECT subscribed FROM podcasts"), "0\n");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes"), 1);
    // Keeping the episode creates an unsubscribed podcast and queues no change for sync.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// Catches a lookup that prefers the audio address over a guid, matches an empty guid, or ignores the
// audio address when the guid is unknown.
TEST(FindFeedEpisode, GuidFirstThenAudioAddress) {
    // The episode with the empty guid stands first on purpose: a lookup that compared empty guids
    // as equal would return it for the keys below that have an empty guid.
    const ParsedFeed feed = feed_of("https://p.example/feed", "P",
                              {fetched("blank", "https://p.example/1.mp3", ""),
                               fetched("same-audio", "https://p.example/2.mp3", "g2"),
                               fetched("by-guid", "https://p.example/3.mp3", "g3")});
    // The first key has the address of the second episode but the guid of the third, and the guid
    // wins. An unknown or empty guid falls back to the address, and a null title means that
    // nothing may be found.
    const std::pair<EpisodeKey, const char*> cases[] = {
        {{"https://p.example/2.mp3", "g3"}, "by-guid"},
        {{"https://p.example/2.mp3", "unknown"}, "same-audio"},
        {{"https://p.example/3.mp3", ""}, "by-guid"},
        {{"https://p.example/9.mp3", ""}, nullptr},
    };
    for (const auto& [key, title] : cases) {
        auto found = library::find_feed_episode(feed, key);
        if (title) {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->title, title);
        } else {
            EXPECT_FALSE(found);
        }
    }
}

}  // namespace
