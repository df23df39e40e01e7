/*
 * Checks the reads together with the row mappers behind them. The tests insert rows as SQL text,
 * call the public reads and compare the records or errors that come back. Going in by SQL lets
 * them store NULLs, odd words and values of the wrong type. Each test counts on starting with an
 * empty library, since they reuse the same ids.
 */
#include "core/db/reads.h"

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "testing/library_fixture.h"

using namespace tidelark;

namespace {

// Adds nothing to the fixture; it gives the tests of this file their own group name.
class Reads : public tidelark::testing::LibraryTest {};

// Every field comes from its own column: a swapped or forgotten column in the
// mapper shows here.
TEST_F(Reads, EpisodeReadsEveryColumn) {
    // The numbers and texts differ from one another, so reading one from another's column changes
    // the record. in_inbox is the only flag stored as 0. The raw string lets the chapter JSON keep
    // its quotes without escapes.
    exec(R"(INSERT INTO podcasts (id, title, feed_url) VALUES (3, 'P', 'https://p.example/feed');
        INSERT INTO episodes (id, podcast_id, title, audio_url, description, published, duration, last_position,
          play_count, last_played, is_favorite, is_played, downloaded, download_path, guid, in_inbox,
          transcript_url, chapters_url, chapters_json, download_manual, downloaded_at, auto_download_pending,
          chapters_checked_at, server_episode_id, image_url)
        VALUES (11, 3, 'Folge', 'https://p.example/a.mp3', 'desc', '2024-01-02T03:04:05+00:00', 3600000, 1234,
          2, '2024-02-03T04:05:06+00:00', 1, 1, 1, '/d/a.mp3', 'g-1', 0, 'https://t', 'https://c',
          '[{"start_ms":0,"title":"Intro","url":"https://l"}]', 1, 1700000000, 1, 1700000001, 'srv-9',
          'https://i');)");
    // `db::` and `db()` can stand side by side because the look-up of a name before `::` ignores
    // functions.
    auto e = db::episode(db(), 11);
    ASSERT_TRUE(e) << e.error().text;
    // The first check covers the result, this one the optional inside it; hence the double `**e`
    // below.
    ASSERT_TRUE(*e);
    Episode want;
    want.id = 11;
    want.podcast_id = 3;
    want.title = "Folge";
    want.audio_url = "https://p.example/a.mp3";
    want.description = "desc";
    want.published = "2024-01-02T03:04:05+00:00";
    want.duration = 3600000;
    want.last_position = 1234;
    want.play_count = 2;
    want.last_played = "2024-02-03T04:05:06+00:00";
    want.is_favorite = true;
    want.is_played = true;
    want.downloaded = true;
    want.download_path = "/d/a.mp3";
    want.download_manual = true;
    want.downloaded_at = 1700000000;
    want.auto_download_pending = true;
    want.guid = "g-1";
    want.in_inbox = false;
    want.image_url = "https://i";
    want.transcript_url = "https://t";
    want.chapters_url = "https://c";
    // The stored chapter has no image_url key, which reads as an absent value.
    want.chapters = {{0, "Intro", "https://l", std::nullopt}};
    want.chapters_checked_at = 1700000001;
    want.server_episode_id = "srv-9";
    // Compares whole records, so a field not set in `want` must come back with its default.
    EXPECT_EQ(**e, want);
}

// A missing row is absent, not an error; a corrupted row is an error, not absent.
TEST_F(Reads, MissingRowIsAbsentCorruptRowIsAnError) {
    // duration is written as NULL on purpose: the mapper reads it with a getter that does not
    // allow an absent value.
    exec("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'f');"
         "INSERT INTO episodes (id, podcast_id, title, audio_url, duration) VALUES (1, 1, 'E', 'a', NULL);");
    auto none = db::episode(db(), 99);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto bad = db::episode(db(), 1);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Error::Kind::Database);
    // The text has to name the column, so that a broken row can be traced to its cause.
    EXPECT_NE(bad.error().text.find("duration"), std::string::npos) << bad.error().text;
}

// Look-ups match byte for byte: no case folding, no trimming, no feed key.
TEST_F(Reads, LookupsMatchExactly) {
    // The two guids differ only in case, and both podcasts hold an episode with the same audio
    // address, so a look-up that folds case or ignores the podcast id finds the wrong row.
    exec("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'https://p.example/feed'), "
         "(2, 'Q', 'https://q.example/feed');"
         "INSERT INTO episodes (id, podcast_id, title, audio_url, guid) VALUES "
         "(1, 1, 'E', 'https://p.example/e.mp3', 'Guid-A'), (2, 2, 'F', 'https://p.example/e.mp3', 'guid-a');");
    EXPECT_EQ((*db::episode_by_guid(db(), 1, "Guid-A"))->id, 1);
    EXPECT_FALSE(*db::episode_by_guid(db(), 1, "guid-a"));
    // Podcast 2 holds only 'guid-a'; a hit here would have come from podcast 1.
    EXPECT_FALSE(*db::episode_by_guid(db(), 2, "Guid-A"));
    EXPECT_EQ((*db::episode_by_audio_url(db(), 2, "https://p.example/e.mp3"))->id, 2);
    // The only difference is the space at the end.
    EXPECT_FALSE(*db::episode_by_audio_url(db(), 1, "https://p.example/e.mp3 "));
    EXPECT_EQ((*db::podcast_by_feed_url(db(), "https://p.example/feed"))->id, 1);
    // feed_url_key gives this address and the next one the same key as the stored address, so a
    // look-up by key would find podcast 1 both times.
    EXPECT_FALSE(*db::podcast_by_feed_url(db(), "https://p.example/feed/"));
    EXPECT_FALSE(*db::podcast_by_feed_url(db(), "HTTPS://p.example/feed"));
}

// A podcast whose preference columns were never written reads the documented
// defaults; stored words, odd words and numbers read by their rules, and a
// speed stored as INTEGER reads as a number.
TEST_F(Reads, PodcastAndPreferencesByTheirRules) {
    // Podcast 1 leaves the preferences unwritten, podcast 2 sets all of them, and podcast 3 uses
    // words in unusual case.
    exec(R"(INSERT INTO podcasts (id, title, feed_url, categories) VALUES (1, 'Plain', 'a', '');
        INSERT INTO podcasts (id, title, feed_url, speed, new_episode_target, auto_download, intro_skip_ms,
          outro_skip_ms, description, subscribed, download_retention, server_feed_id, notify_new_episodes,
          categories, image_url, last_updated)
        VALUES (2, 'Set', 'b', 2, 'queue_end', 'all', 15000, -3, 'd', 0, 'queue_only', 'sf', 2,
          '["News","Tech"]', 'https://i', '2024-01-01T00:00:00+00:00');
        INSERT INTO podcasts (id, title, feed_url, speed, new_episode_target, auto_download,
          download_retention, notify_new_episodes)
        VALUES (3, 'Odd', 'c', 1.5, 'Queue_Front', 'Never', 'LAST_5', 0);)");
    auto plain = db::podcast_by_feed_url(db(), "a");
    ASSERT_TRUE(plain && *plain) << (plain ? "" : plain.error().text);
    // Ties two sources of defaults together: the fallbacks of the row mapper and the
    // default-constructed record that podcast_prefs returns for an unknown id.
    EXPECT_EQ((*plain)->preferences, PodcastPreferences{});
    EXPECT_TRUE((*plain)->subscribed);
    EXPECT_TRUE((*plain)->categories.empty());
    EXPECT_TRUE((*plain)->episodes.empty());

    auto set = db::podcast_by_feed_url(db(), "b");
    ASSERT_TRUE(set && *set);
    const Podcast& p = **set;
    EXPECT_EQ(p.preferences.speed, 2.0);
    EXPECT_EQ(p.preferences.new_episode_target, NewEpisodeTarget::QueueEnd);
    // The stored word 'all' reads as NewEpisode.
    EXPECT_EQ(p.preferences.auto_download, AutoDownload::NewEpisode);
    EXPECT_EQ(p.preferences.intro_skip_ms, 15000);
    // Negative skips are handed on as stored, not raised to 0.
    EXPECT_EQ(p.preferences.outro_skip_ms, -3);
    EXPECT_EQ(p.preferences.download_retention, DownloadRetention::QueueOnly);
    // The stored value is 2: anything but 0 counts as on.
    EXPECT_TRUE(p.preferences.notify_new_episodes);
    EXPECT_FALSE(p.subscribed);
    EXPECT_EQ(p.description, "d");
    EXPECT_EQ(p.server_feed_id, "sf");
    EXPECT_EQ(p.image_url, "https://i");
    EXPECT_EQ(p.last_updated, "2024-01-01T00:00:00+00:00");
    EXPECT_EQ(p.categories, (std::vector<std::string>{"News", "Tech"}));

    auto odd = db::podcast_prefs(db(), 3);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->speed, 1.5);
    // 'Queue_Front' reads as Inbox and 'LAST_5' as Last3, the same values that NULL gives. 'Never'
    // reads as Never, which is not the NULL value of auto_download.
    EXPECT_EQ(odd->new_episode_target, NewEpisodeTarget::Inbox);
    EXPECT_EQ(odd->auto_download, AutoDownload::Never);
    EXPECT_EQ(odd->download_retention, DownloadRetention::Last3);
    EXPECT_FALSE(odd->notify_new_episodes);

    auto none = db::podcast_prefs(db(), 42);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, PodcastPreferences{});
}

// A speed stored as text is not a number: the read fails instead of guessing.
TEST_F(Reads, TextSpeedFailsThePreferences) {
    // SQLite keeps text that it cannot turn into a number, so the insert succeeds and the failure
    // comes from the typed read.
    exec("INSERT INTO podcasts (id, title, feed_url, speed) VALUES (1, 'P', 'a', 'fast');");
    auto prefs = db::podcast_prefs(db(), 1);
    ASSERT_FALSE(prefs);
    EXPECT_NE(prefs.error().text.find("speed"), std::string::npos);
}

// The podcast list: title order with ASCII case folded, the subscribed filter,
// an empty library gives an empty list, and one bad row fails the whole list.
TEST_F(Reads, PodcastListOrderFilterAndFailure) {
    auto empty = db::podcasts(db(), db::PodcastFilter::All);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // The feed addresses 'a' and 'A' are two different podcasts here, as are the titles 'Alpha'
    // and 'ALPHA'.
    exec("INSERT INTO podcasts (id, title, feed_url, subscribed) VALUES (1, 'beta', 'b', 1), (2, 'Alpha', 'a', 1), "
         "(3, 'Gone', 'g', 0), (4, 'ALPHA', 'A', 1);");
    auto titles = [](const std::vector<Podcast>& list) {
        std::vector<std::string> t;
        for (const auto& p : list) t.push_back(p.title);
        return t;
    };
    auto all = db::podcasts(db(), db::PodcastFilter::All);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    // "Alpha" and "ALPHA" sort as equal; both come before "beta".
    EXPECT_EQ((*all)[2].title, "beta");
    // Sorted by byte value, 'Gone' would come before 'beta', because capitals come first; this
    // order shows the folding.
    EXPECT_EQ((*all)[3].title, "Gone");
    auto subscribed = db::podcasts(db(), db::PodcastFilter::Subscribed);
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(subscribed->size(), 3u);
    for (const auto& t : titles(*subscribed)) EXPECT_NE(t, "Gone");

    // One value of the wrong type for each kind of getter: a fraction for a flag, a fraction for
    // an optional integer and a blob for a text.
    for (const char* corrupt : {"UPDATE podcasts SET subscribed = 0.5 WHERE id = 3",
                                "UPDATE podcasts SET intro_skip_ms = 2.5 WHERE id = 3",
                                "UPDATE podcasts SET title = x'00' WHERE id = 3"}) {
        // Repairs row 3 first, so that each round fails by its own corruption and not by the one
        // before.
        exec("UPDATE podcasts SET subscribed = 0, intro_skip_ms = 0, title = 'Gone' WHERE id = 3");
        exec(corrupt);
        // Rows 1, 2 and 4 are still readable, yet the result must be an error and not a list of
        // three.
        auto list = db::podcasts(db(), db::PodcastFilter::All);
        EXPECT_FALSE(list) << corrupt;
    }
}

}  // namespace
