/*
 * Runs the podcast writers against a test library and checks what they leave in three places: the
 * returned result, the stored columns read by plain SQL, and the outbox rows parsed back with the
 * protocol's reader. Set-up steps write outbox rows too, so most tests empty sync_outbox before
 * the call they are about; otherwise the row counts would include the preparation. Failure is
 * provoked with triggers that refuse certain outbox writes. The last test goes through the library
 * layer instead and also looks at files on disk.
 */
#include "core/db/podcasts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/db/outbox.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/library/podcasts.h"
#include "core/library/test_library.h"
#include "core/server/sync_protocol.h"
#include "core/settings/settings.h"

using namespace tidelark;

namespace {

// The helpers report a failed read through EXPECT, which does not stop the test. Those that return
// rows, payloads or ids then fall back to an empty value, so the checks after them can still run.
class PodcastWrites : public tidelark::testing::EpisodeLibraryTest {
protected:
    // Returns the first column of the first row, and the query must yield a row. SQL NULL becomes
    // the word "NULL", which keeps it apart from an empty text; the categories and last_updated
    // checks depend on that difference.
    std::string text(const std::string& sql) {
        auto stmt = db().prepare_uncached(sql);
        EXPECT_TRUE(stmt) << sql;
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return stmt->is_null(0) ? "NULL" : stmt->column_text(0);
    }
    // Rows come in seq order, the order in which they were last written, so tests may rely on
    // positions. The limit of 100 is far above what a test here writes.
    std::vector<OutboxRow> outbox() {
        auto rows = db::outbox_rows(db(), 100);
        EXPECT_TRUE(rows);
        return rows ? *rows : std::vector<OutboxRow>{};
    }
    // A payload that does not parse, or holds another kind of change, fails the test and yields a
    // default T, so std::get is not reached with the wrong alternative.
    template <class T>
    T payload(const OutboxRow& row) {
        auto change = sync_protocol::parse_change(row.payload.value_or(""));
        EXPECT_TRUE(change && std::holds_alternative<T>(*change)) << row.payload.value_or("");
        return change && std::holds_alternative<T>(*change) ? std::get<T>(*change) : T{};
    }
    // Only address and title are set. The other members keep their defaults, which makes this the
    // feed that brings no description, categories, image or last update.
    static ParsedFeed feed(std::string url) {
        ParsedFeed f;
        f.feed_url = std::move(url);
        f.title = "Show";
        return f;
    }
    std::int64_t upsert(const ParsedFeed& f, bool subscribe) {
        auto id = db::upsert_podcast(db(), f, subscribe);
        EXPECT_TRUE(id) << (id ? "" : id.error().text);
        return id.value_or(0);
    }
    // The name is pasted into the SQL as it stands, so it must be a column of podcasts. Numbers
    // come back as text, which is why flags are compared with "0" and "1".
    std::string column(std::int64_t podcast, const std::string& name) {
        return text("SELECT " + name + " FROM podcasts WHERE id = " + std::to_string(podcast));
    }
};

// A feed stored unsubscribed (a kept preview) and later subscribed writes
// exactly one subscription change; no upsert ever unsubscribes. Addresses are
// compared as exact text.
TEST_F(PodcastWrites, UpsertSubscribesOnceAndNeverUnsubscribes) {
    // Stored without subscribing, so the transition to subscribed is still to come and no change
    // is due yet.
    const auto id = upsert(feed("https://a.example/feed"), false);
    EXPECT_EQ(column(id, "subscribed"), "0");
    EXPECT_TRUE(outbox().empty()) << "storing a preview must not subscribe on the server";

    // The same address finds the stored row and returns its id. The flag goes from 0 to 1, the one
    // step that writes a change.
    EXPECT_EQ(upsert(feed("https://a.example/feed"), true), id);
    EXPECT_EQ(column(id, "subscribed"), "1");
    auto rows = outbox();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].op, "upsert");
    auto sub = payload<Subscription>(rows[0]);
    EXPECT_EQ(sub.feed_url, "https://a.example/feed");
    EXPECT_EQ(sub.title, "Show");
    EXPECT_FALSE(sub.deleted);

    // The flag is already 1 here: the first call has nothing to switch on, and the second must not
    // switch it off.
    EXPECT_EQ(upsert(feed("https://a.example/feed"), true), id);
    EXPECT_EQ(upsert(feed("https://a.example/feed"), false), id);
    EXPECT_EQ(column(id, "subscribed"), "1");
    // Whole rows are compared, seq included, so rewriting the one pending row would be noticed
    // although the count stays at one.
    EXPECT_EQ(outbox(), rows) << "a repeated upsert wrote another change";

    // A trailing slash or a capital letter makes another address, so each of these adds a podcast:
    // one from before plus two gives three.
    EXPECT_NE(upsert(feed("https://a.example/feed/"), true), id);
    EXPECT_NE(upsert(feed("https://A.example/feed"), true), id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM podcasts"), 3);
}

// Which fields a refresh replaces and which it keeps when the feed lacks them.
TEST_F(PodcastWrites, UpsertReplacesAndKeepsFields) {
    ParsedFeed first = feed("https://b.example/feed");
    const auto id = upsert(first, true);
    EXPECT_EQ(column(id, "categories"), "") << "a new podcast without categories stores the empty text";

    first.title = "Show \"One\"";
    first.last_updated = "2024-01-01T00:00:00+00:00";
    first.description = "About";
    // Quotes, an ampersand and an umlaut show the stored form: quotes are escaped for JSON, while
    // the ampersand and the umlaut stay as they are.
    first.categories = {"News", "Tech \"&\" Co", "Über"};
    first.image_url = "https://b.example/cover.jpg";
    upsert(first, true);
    EXPECT_EQ(column(id, "categories"), R"(["News","Tech \"&\" Co","Über"])");

    // Without last update, description, categories and image this refresh separates the two rules:
    // title and last_updated are replaced, the latter by NULL, and the other three keep their
    // stored values.
    ParsedFeed bare = feed("https://b.example/feed");
    bare.title = "Show Two";
    upsert(bare, true);
    EXPECT_EQ(column(id, "title"), "Show Two");
    EXPECT_EQ(column(id, "last_updated"), "NULL") << "a feed without a last update clears it";
    EXPECT_EQ(column(id, "description"), "About");
    EXPECT_EQ(column(id, "categories"), R"(["News","Tech \"&\" Co","Über"])");
    EXPECT_EQ(column(id, "image_url"), "https://b.example/cover.jpg");
}

// The edit trims, refuses empty texts and another podcast's address, and
// writes nothing to the outbox.
TEST_F(PodcastWrites, EditTitleAndAddress) {
    const auto a = upsert(feed("https://a.example/feed"), true);
    const auto b = upsert(feed("https://b.example/feed"), true);
    // Both upserts above subscribed and wrote changes. They are cleared so that the empty outbox
    // at the end speaks for the edits alone.
    exec("DELETE FROM sync_outbox");
    struct Case {
        const char* name;
        std::int64_t id;
        const char* title;
        const char* url;
        const char* error;  // empty: success
        const char* want_title;
        const char* want_url;
    };
    // The cases run in order on the same podcast, and each expectation builds on the ones before:
    // "Neu" is set by the fourth case and still expected in the sixth. The no-break space and the
    // em space check that trimming covers Unicode white space. The unknown id succeeds and must
    // leave podcast a untouched.
    const Case cases[] = {
        {"blank title", a, " \t\u00a0", "https://x.example", "Titel und Feed-Adresse dürfen nicht leer sein", "Show",
         "https://a.example/feed"},
        {"blank address", a, "T", "  ", "Titel und Feed-Adresse dürfen nicht leer sein", "Show",
         "https://a.example/feed"},
        {"another podcast's address", a, "T", " https://b.example/feed ",
         "Diese Feed-Adresse wird bereits von einem anderen Podcast verwendet", "Show", "https://a.example/feed"},
        {"own address, new title trimmed", a, "  Neu  ", "https://a.example/feed", "", "Neu",
         "https://a.example/feed"},
        {"new address trimmed", a, "Neu", "\u2003https://c.example/feed\n", "", "Neu", "https://c.example/feed"},
        {"unknown id", 999, "X", "https://d.example/feed", "", "Neu", "https://c.example/feed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = db::edit_podcast_feed(db(), c.id, c.title, c.url);
        if (*c.error != '\0') {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.error);
        } else {
            EXPECT_TRUE(r) << (r ? "" : r.error().text);
        }
        // Read after refused edits as well, so an update that ran before its check would show up
        // here.
        EXPECT_EQ(column(a, "title"), c.want_title);
        EXPECT_EQ(column(a, "feed_url"), c.want_url);
    }
    EXPECT_EQ(column(b, "feed_url"), "https://b.example/feed");
    EXPECT_TRUE(outbox().empty());
}

// Removing a podcast with two queued episodes: the subscription delete, then
// one queue delete per queued episode (the cascade says nothing to the
// outbox), and nothing of the podcast left behind.
TEST_F(PodcastWrites, RemoveWritesSubscriptionAndQueueDeletes) {
    const auto podcast = upsert(feed("https://a.example/feed"), true);
    // The row is reused for two episodes, first with a guid and then without, so that both forms
    // of the episode key appear among the queue deletes.
    tidelark::testing::EpisodeRow row;
    row.guid = "one";
    const auto one = add_episode(podcast, row);
    row.guid = std::nullopt;
    const auto two = add_episode(podcast, row);
    // Not queued, but given an analysis below: it must bring no queue delete, while its analysis
    // has to vanish with the podcast.
    const auto loose = add_episode(podcast);
    // Belongs to another podcast and is queued as well; it is the one queue row expected to remain
    // after the removal.
    const auto other = add_episode(add_podcast());
    for (auto e : {one, two, other}) ASSERT_TRUE(db::queue_push_back(db(), e));
    exec("INSERT INTO episode_analysis (episode_id, loudness_lufs, peak_dbtp, silences, measured_at) VALUES (" +
         std::to_string(loose) + ", -16, -1, '[]', 1)");
    exec("DELETE FROM sync_outbox");

    ASSERT_TRUE(db::delete_podcast(db(), podcast));
    auto rows = outbox();
    // One subscription delete plus one queue delete for each of the two queued episodes.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].entity, "subscription");
    EXPECT_EQ(rows[0].op, "delete");
    EXPECT_TRUE(payload<Subscription>(rows[0]).deleted);
    std::vector<std::string> queue_keys;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].entity, "queue");
        EXPECT_EQ(rows[i].op, "delete");
        EXPECT_TRUE(payload<QueueEntry>(rows[i]).deleted);
        queue_keys.push_back(rows[i].entity_key);
    }
    // The removal reads the queued episodes without an ORDER BY, so their order is not fixed.
    // Sorted, the key ending in the audio address comes before the one ending in "one", as 'h'
    // sorts before 'o'.
    std::sort(queue_keys.begin(), queue_keys.end());
    // The episode without guid is keyed by its audio address. The literal is split so that the hex
    // escape ends before the text that follows.
    EXPECT_EQ(queue_keys[0], "https://a.example/feed\x1f" "https://cdn.example/2.mp3");
    EXPECT_EQ(queue_keys[1], "https://a.example/feed\x1f" "one");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes WHERE podcast_id = " + std::to_string(podcast)), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM queue"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episode_analysis"), 0);

    // Cleared again so that the next check sees only what the unknown id causes, which is a
    // success without any row.
    exec("DELETE FROM sync_outbox");
    EXPECT_TRUE(db::delete_podcast(db(), 4242));
    EXPECT_TRUE(outbox().empty()) << "removing an unknown id wrote a change";
}

// A failure after the rows are gone (the second outbox write) rolls back the
// whole removal: the podcast, its episodes, queue rows and analyses and the
// outbox stay as they were.
TEST_F(PodcastWrites, RemoveFailureRollsEverythingBack) {
    const auto podcast = upsert(feed("https://a.example/feed"), true);
    const auto one = add_episode(podcast);
    const auto two = add_episode(podcast);
    for (auto e : {one, two}) ASSERT_TRUE(db::queue_push_back(db(), e));
    exec("INSERT INTO episode_analysis (episode_id, loudness_lufs, peak_dbtp, silences, measured_at) VALUES (" +
         std::to_string(one) + ", -16, -1, '[]', 1)");
    // Taken before the removal and not empty, since subscribing wrote a change. The comparison at
    // the end needs these rows with their seq numbers.
    const auto before = outbox();
    // Two triggers, because an outbox write may rewrite a pending row or insert a new one. Both
    // match queue deletes only, so the podcast row is already gone and the subscription delete
    // already written when the first refusal comes. TEMP ties them to this connection.
    exec("CREATE TEMP TRIGGER refuse_queue_delete BEFORE UPDATE ON sync_outbox WHEN NEW.op = 'delete' "
         "AND NEW.entity = 'queue' BEGIN SELECT RAISE(ABORT, 'refused'); END; "
         "CREATE TEMP TRIGGER refuse_queue_insert BEFORE INSERT ON sync_outbox WHEN NEW.op = 'delete' "
         "AND NEW.entity = 'queue' BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    auto removed = db::delete_podcast(db(), podcast);
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().text.find("refused"), std::string::npos) << removed.error().text;
    EXPECT_TRUE(db().autocommit()) << "the removal left its transaction open";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM podcasts WHERE id = " + std::to_string(podcast)), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes WHERE podcast_id = " + std::to_string(podcast)), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM queue"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episode_analysis"), 1);
    // The subscription delete had replaced the pending upsert under the same key. Equal rows show
    // that the old op, payload and seq are back.
    EXPECT_EQ(outbox(), before) << "the subscription delete survived the rollback";
}

// The subscription flag always writes its change, also when unchanged;
// unsubscribing is a delete under the same key.
TEST_F(PodcastWrites, SetSubscribedAlwaysWritesItsChange) {
    const auto podcast = upsert(feed("https://a.example/feed"), true);
    exec("DELETE FROM sync_outbox");
    // The podcast is subscribed already, so a version that wrote changes only on a difference
    // would leave the outbox empty here.
    ASSERT_TRUE(db::set_subscribed(db(), podcast, true));
    auto rows = outbox();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].op, "upsert");

    // The outbox is not cleared first: the delete must take over the pending row of the same
    // address, so the count stays at one.
    ASSERT_TRUE(db::set_subscribed(db(), podcast, false));
    rows = outbox();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].op, "delete");
    EXPECT_TRUE(payload<Subscription>(rows[0]).deleted);
    EXPECT_EQ(column(podcast, "subscribed"), "0");

    exec("DELETE FROM sync_outbox");
    // An id without row is a success and writes nothing, as there is no address to key a change
    // by.
    ASSERT_TRUE(db::set_subscribed(db(), 4242, true));
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(db::podcast_feed_and_title(db(), 4242).value(), std::nullopt);
}

// Preferences: negative skips stored as 0, read back as written, and one
// change naming all eight fields; an id without row reads the defaults.
TEST_F(PodcastWrites, PreferencesStoredAndSent) {
    const auto podcast = upsert(feed("https://a.example/feed"), true);
    exec("DELETE FROM sync_outbox");
    PodcastPreferences prefs;
    prefs.speed = 1.5;
    prefs.new_episode_target = NewEpisodeTarget::QueueFront;
    prefs.auto_download = AutoDownload::Both;
    prefs.intro_skip_ms = -500;
    prefs.outro_skip_ms = 20'000;
    prefs.download_retention = DownloadRetention::QueueOnly;
    prefs.notify_new_episodes = false;
    ASSERT_TRUE(db::put_podcast_prefs(db(), podcast, prefs));

    // The expected row differs from the input only in the negative skip, raised from -500 to 0;
    // the outro skip of 20'000 has to pass through unchanged.
    PodcastPreferences stored = prefs;
    stored.intro_skip_ms = 0;
    EXPECT_EQ(db::podcast_prefs(db(), podcast).value(), stored);
    auto rows = outbox();
    ASSERT_EQ(rows.size(), 1U);
    const auto change = payload<PodcastPrefs>(rows[0]);
    EXPECT_EQ(change.feed_url, "https://a.example/feed");
    EXPECT_EQ(change.speed, 1.5);
    EXPECT_EQ(change.new_episode_target, "queue_front");
    EXPECT_EQ(change.download_retention, "queue_only");
    // The seven preference columns plus the deleted flag. The full list is sent whichever values
    // differ from before.
    EXPECT_EQ(change.changed.size(), 8U);

    prefs.speed = std::nullopt;
    ASSERT_TRUE(db::put_podcast_prefs(db(), podcast, prefs));
    EXPECT_EQ(column(podcast, "speed"), "NULL") << "clearing the own speed must store NULL";
    // Reading an id without row gives default preferences instead of an error.
    EXPECT_EQ(db::podcast_prefs(db(), 4242).value(), PodcastPreferences{});
}

// Saving from the dialog applies a tightened retention at once.
TEST_F(PodcastWrites, SavingPreferencesAppliesRetention) {
    const auto podcast = add_podcast();  // retention unlimited
    std::vector<std::filesystem::path> files;
    // Five downloaded episodes, one per day, so files[0] is the oldest and files[4] the newest.
    // The date text has a fixed leading zero and holds for single-digit days only.
    for (int day = 1; day <= 5; ++day) {
        tidelark::testing::EpisodeRow row;
        row.published = "2024-01-0" + std::to_string(day) + "T00:00:00+00:00";
        files.push_back(downloads() / ("e" + std::to_string(day) + ".mp3"));
        // The file must exist on disk and the row must point to it, because the test checks both
        // the downloaded flag and the file afterwards.
        touch(files.back());
        row.downloaded = true;
        row.download_path = files.back().string();
        add_episode(podcast, row);
    }
    PodcastPreferences prefs;
    prefs.download_retention = DownloadRetention::Last3;
    // Called through the library layer, since db::put_podcast_prefs only stores the columns and
    // writes the change; removing files is not part of it.
    ASSERT_TRUE(library::save_podcast_prefs(*lib, podcast, prefs));
    // With Last3, five downloads shrink to three: days 1 and 2 lose both flag and file, and the
    // newest file stays.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM episodes WHERE downloaded = 1"), 3);
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_FALSE(std::filesystem::exists(files[1]));
    EXPECT_TRUE(std::filesystem::exists(files[4]));
}

}  // namespace
