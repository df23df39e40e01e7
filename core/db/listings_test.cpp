#include "core/db/listings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "core/library/library.h"
#include "core/library/listings.h"
#include "testing/log_capture.h"
#include "testing/library_fixture.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::LogCapture;
using tidelark::testing::TempDir;

namespace {

std::vector<std::int64_t> ids(const std::vector<Episode>& episodes) {
    std::vector<std::int64_t> out;
    for (const auto& e : episodes) out.push_back(*e.id);
    return out;
}

class Listings : public tidelark::testing::LibraryTest {
protected:

    // Podcasts: 1 "beta" and 2 "Alpha" subscribed (title order folds case:
    // Alpha, beta), 3 "Gamma" not subscribed, 4 "delta" subscribed and empty.
    // Episode ids tell their podcast; dates are mixed with undated rows and
    // inserted out of order, so that no listing is right by accident.
    void fill() {
        exec(R"(INSERT INTO podcasts (id, title, feed_url, subscribed) VALUES
              (1, 'beta', 'f1', 1), (2, 'Alpha', 'f2', 1), (3, 'Gamma', 'f3', 0), (4, 'delta', 'f4', 1);
            INSERT INTO episodes (id, podcast_id, title, audio_url, description, published, is_favorite, is_played,
                                  downloaded, in_inbox, last_position) VALUES
              (11, 1, 'b1', 'a', 'd', '2024-01-01T00:00:00+00:00', 0, 0, 0, 1, 0),
              (12, 1, 'b2', 'a', 'd', NULL,                        1, 1, 1, 0, 0),
              (13, 1, 'b3', 'a', 'd', '2024-03-01T00:00:00+00:00', 0, 0, 0, 1, 500),
              (14, 1, 'b4', 'a', 'd', '2024-02-01T00:00:00+00:00', 1, 0, 1, 1, 0),
              (21, 2, 'a1', 'a', 'd', NULL,                        0, 1, 0, 0, 0),
              (22, 2, 'a2', 'a', 'd', '2023-06-01T00:00:00+00:00', 0, 0, 0, 1, 0),
              (31, 3, 'g1', 'a', 'd', '2022-01-01T00:00:00+00:00', 0, 0, 1, 0, 0),
              (32, 3, 'g2', 'a', 'd', '2025-01-01T00:00:00+00:00', 0, 1, 0, 0, 0);
            INSERT INTO queue (episode_id, position, sort_key) VALUES (14, 1, 'a');)");
    }
};

// Each listing selects the right rows in the right order (newest first,
// undated last): a wrong condition or order clause shows in its row.
TEST_F(Listings, EpisodeListingsSelectAndOrder) {
    fill();
    struct Case {
        const char* name;
        std::function<Result<std::vector<Episode>>(db::Db&)> list;
        std::vector<std::int64_t> want;
    };
    const std::vector<Case> cases = {
        {"of podcast 1", [](db::Db& d) { return db::episodes_of_podcast(d, 1); }, {13, 14, 11, 12}},
        {"of a podcast without episodes", [](db::Db& d) { return db::episodes_of_podcast(d, 4); }, {}},
        {"all", [](db::Db& d) { return db::episodes_filtered(d, db::EpisodeFilter::All); },
         {32, 13, 14, 11, 22, 31, 12, 21}},
        {"favorites", [](db::Db& d) { return db::episodes_filtered(d, db::EpisodeFilter::Favorites); }, {14, 12}},
        // Unplayed means is_played = 0, whatever the position (13 was started).
        {"unplayed", [](db::Db& d) { return db::episodes_filtered(d, db::EpisodeFilter::Unplayed); },
         {13, 14, 11, 22, 31}},
        {"played", [](db::Db& d) { return db::episodes_filtered(d, db::EpisodeFilter::Played); }, {32, 12, 21}},
        {"downloaded", [](db::Db& d) { return db::episodes_filtered(d, db::EpisodeFilter::Downloaded); },
         {14, 31, 12}},
        // 14 is marked for the inbox but queued: not in the inbox.
        {"inbox", [](db::Db& d) { return db::inbox(d); }, {13, 11, 22}},
    };
    for (const auto& c : cases) {
        auto got = c.list(db());
        ASSERT_TRUE(got) << c.name << ": " << got.error().text;
        EXPECT_EQ(ids(*got), c.want) << c.name;
    }
}

// The two-statement podcast listings give exactly what one episode statement
// per podcast gives: same podcasts, same order, same episode records.
TEST_F(Listings, PodcastsWithEpisodesMatchThePerPodcastListing) {
    fill();
    auto subscribed = db::subscribed_podcasts_with_episodes(db());
    ASSERT_TRUE(subscribed) << subscribed.error().text;
    auto others = library::unsubscribed_podcasts_with_episodes(*lib);
    ASSERT_TRUE(others) << others.error().text;

    std::vector<std::string> titles;
    for (const auto& p : *subscribed) titles.push_back(p.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "beta", "delta"}));
    ASSERT_EQ(others->size(), 1u);
    EXPECT_EQ(others->front().title, "Gamma");

    for (const auto* list : {&*subscribed, &*others}) {
        for (const auto& p : *list) {
            auto single = db::episodes_of_podcast(db(), *p.id);
            ASSERT_TRUE(single);
            EXPECT_EQ(p.episodes, *single) << p.title;
        }
    }
    EXPECT_TRUE((*subscribed)[2].episodes.empty());  // delta has none
}

// The inbox's row fields are the inbox's rows: same episodes, same order,
// same values of every field a row shows.
TEST_F(Listings, InboxRowsAreTheInboxsRowFields) {
    fill();
    exec("UPDATE episodes SET in_inbox = 1, play_count = id % 3, last_position = id, duration = 100 WHERE id % 2 = 1;"
         "UPDATE episodes SET is_favorite = 1, downloaded = 1 WHERE id % 3 = 0");
    auto inbox = db::inbox(db(), db::EpisodeDetail::WithoutDescription);
    auto rows = db::inbox_rows(db());
    ASSERT_TRUE(inbox && rows);
    ASSERT_FALSE(inbox->empty());
    ASSERT_EQ(rows->size(), inbox->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const Episode& e = (*inbox)[i];
        const Episode fields = (*rows)[i].episode();
        EXPECT_EQ(fields.id, e.id);
        EXPECT_EQ(fields.podcast_id, e.podcast_id);
        EXPECT_EQ(fields.title, e.title);
        EXPECT_EQ(fields.published, e.published);
        EXPECT_EQ(fields.duration, e.duration);
        EXPECT_EQ(fields.last_position, e.last_position);
        EXPECT_EQ(fields.play_count, e.play_count);
        EXPECT_EQ(fields.is_favorite, e.is_favorite);
        EXPECT_EQ(fields.is_played, e.is_played);
        EXPECT_EQ(fields.downloaded, e.downloaded);
    }
}

// The podcasts alone, each podcast's episodes read on their own and the
// counts from the indexes give what the listings with every episode give:
// the window shows a podcast from them before (and instead of) reading its
// episodes, so any difference would show as a wrong count or order.
TEST_F(Listings, PodcastsAloneCountsAndOnePodcastMatchTheFullListings) {
    fill();
    // Equal dates must come in id order, as in the full listing (16 is stored first);
    // a flag stored as 2 counts as set, as the row reader reads it.
    exec(R"(INSERT INTO episodes (id, podcast_id, title, audio_url, published, is_favorite) VALUES
              (16, 1, 'b6', 'a', '2024-02-01T00:00:00+00:00', 2),
              (15, 1, 'b5', 'a', '2024-02-01T00:00:00+00:00', 0);)");
    const auto compare = [&] {
        for (bool subscribed : {true, false}) {
            auto full = subscribed ? db::subscribed_podcasts_with_episodes(db(), db::EpisodeDetail::WithoutDescription)
                                   : db::unsubscribed_podcasts_with_episodes(db(), db::EpisodeDetail::WithoutDescription);
            auto alone = subscribed ? db::subscribed_podcasts(db()) : db::unsubscribed_podcasts(db());
            auto counts = db::episode_counts(db());
            ASSERT_TRUE(full && alone && counts);
            ASSERT_EQ(alone->size(), full->size());
            for (std::size_t i = 0; i < full->size(); ++i) {
                const Podcast& whole = (*full)[i];
                EXPECT_TRUE((*alone)[i].episodes.empty());
                Podcast copy = (*alone)[i];
                auto episodes = db::listed_episodes_of_podcast(db(), *copy.id, db::EpisodeDetail::WithoutDescription);
                ASSERT_TRUE(episodes) << episodes.error().text;
                copy.episodes = std::move(*episodes);
                EXPECT_EQ(copy, whole) << whole.title;

                db::EpisodeCounts want;
                for (const Episode& e : whole.episodes) {
                    ++want.all;
                    want.favorites += e.is_favorite;
                    want.played += e.is_played;
                    want.downloaded += e.downloaded;
                }
                const auto got = counts->find(*whole.id);
                EXPECT_EQ(got == counts->end() ? db::EpisodeCounts{} : got->second, want) << whole.title;
            }
        }
    };
    compare();
    // Ids far apart (here one far beyond the rest) are joined another way.
    exec(R"(INSERT INTO episodes (id, podcast_id, title, audio_url, published, is_played, downloaded) VALUES
              (900000000, 1, 'far', 'a', '2023-01-01T00:00:00+00:00', 1, 1);)");
    {
        SCOPED_TRACE("far ids");
        compare();
    }
    exec("DELETE FROM episodes WHERE id = 900000000");
    auto beta = db::listed_episodes_of_podcast(db(), 1);
    ASSERT_TRUE(beta);
    EXPECT_EQ(ids(*beta), (std::vector<std::int64_t>{13, 14, 15, 16, 11, 12}));
    EXPECT_EQ((*beta)[0].description, "d");  // the full detail by default
    EXPECT_EQ(db::episode_counts(db())->count(4), 0u);  // delta has no episode

    auto of = db::podcast_of_episode(db(), 31);
    ASSERT_TRUE(of);
    EXPECT_EQ(*of, 3);
    auto none = db::podcast_of_episode(db(), 99);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

// The lean listing differs from the full one only in the description.
TEST_F(Listings, WithoutDescriptionLeavesOnlyTheDescriptionOut) {
    fill();
    auto full = db::subscribed_podcasts_with_episodes(db(), db::EpisodeDetail::Full);
    auto lean = db::subscribed_podcasts_with_episodes(db(), db::EpisodeDetail::WithoutDescription);
    ASSERT_TRUE(full && lean);
    for (auto& p : *full) {
        for (auto& e : p.episodes) {
            EXPECT_EQ(e.description, "d");
            e.description.reset();
        }
    }
    EXPECT_EQ(*full, *lean);
}

// ---- search ----

class Search : public Listings {
protected:
    void fill_search() {
        exec(R"(INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'f');
            INSERT INTO episodes (id, podcast_id, title, audio_url, description, published) VALUES
              (1, 1, 'Kaffee am Morgen', 'a', 'Wir reden über tea und Kaffee, lange und ausführlich, '
                  || 'über vieles andere auch, bis die Zeit um ist', '2024-05-01T00:00:00+00:00'),
              (2, 1, 'tea time', 'a', 'tea tea tea', '2023-01-01T00:00:00+00:00'),
              (3, 1, 'Grüner Tee', 'a', 'Nichts davon', NULL),
              (4, 1, '100% sicher', 'a', 'a_c und a\b', '2024-01-01T00:00:00+00:00'),
              (5, 1, '100x sicher', 'a', 'abc und ab', '2024-02-01T00:00:00+00:00'),
              (6, 1, 'tea  time doppelt', 'a', NULL, '2022-01-01T00:00:00+00:00');)");
    }
    void drop_fts() {
        exec("DROP TRIGGER episodes_fts_insert; DROP TRIGGER episodes_fts_delete; "
             "DROP TRIGGER episodes_fts_update; DROP TABLE episodes_fts;");
    }
};

// The match text quotes every word as a prefix term and drops quotes; the
// pattern escapes LIKE wildcards: a slip in either lets input steer the query.
TEST(SearchTexts, MatchTextAndPattern) {
    struct Case {
        const char* query;
        const char* match;
        const char* pattern;
    };
    const Case cases[] = {
        {"tea", "\"tea\"*", "%tea%"},
        {"tea \t  time", "\"tea\"* \"time\"*", "%tea \t  time%"},
        {"tea \"time", "\"tea\"* \"time\"*", "%tea \"time%"},
        {"\"\"", "\"\"*", "%\"\"%"},
        {"a\u3000b", "\"a\"* \"b\"*", "%a\u3000b%"},  // ideographic space splits words
        {"x\" OR \"y", "\"x\"* \"OR\"* \"y\"*", "%x\" OR \"y%"},
        {"50%_a\\b", "\"50%_a\\b\"*", "%50\\%\\_a\\\\b%"},
        {"NEAR(a b)", "\"NEAR(a\"* \"b)\"*", "%NEAR(a b)%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::fts_match_text(c.query), c.match) << c.query;
        EXPECT_EQ(db::like_pattern(c.query), c.pattern) << c.query;
    }
}

// Full-text results come best match first and are cut at the limit.
TEST_F(Search, FullTextResultsComeInRankOrder) {
    fill_search();
    LogCapture log("tidelark_core::db");
    auto got = db::search_episodes(db(), "  tea ", 10);
    ASSERT_TRUE(got) << got.error().text;
    // 2 has the word four times in a short text, 6 once in a short title, 1
    // once in a long description.
    EXPECT_EQ(ids(*got), (std::vector<std::int64_t>{2, 6, 1}));
    auto cut = db::search_episodes(db(), "tea", 2);
    ASSERT_TRUE(cut);
    EXPECT_EQ(ids(*cut), (std::vector<std::int64_t>{2, 6}));
    auto prefix = db::search_episodes(db(), "Kaff", 10);  // prefix terms
    ASSERT_TRUE(prefix);
    EXPECT_EQ(ids(*prefix), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// A blank query answers at once: no statement reaches the database.
TEST_F(Search, BlankQueryRunsNoStatement) {
    fill_search();
    int statements = 0;
    sqlite3_trace_v2(
        db().handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* counter, void*, void*) {
            ++*static_cast<int*>(counter);
            return 0;
        },
        &statements);
    for (const char* blank : {"", " ", " \t\r\n", "\u00A0\u3000"}) {
        auto got = db::search_episodes(db(), blank, 10);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->empty());
    }
    sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
    EXPECT_EQ(statements, 0);
}

// Quotes and full-text operators in the query stay words: the full-text
// statement still runs (no fallback) and finds what the words say.
TEST_F(Search, QuotesAndOperatorsCannotBreakTheStatement) {
    fill_search();
    struct Case {
        const char* query;
        std::vector<std::int64_t> want;
    };
    const Case cases[] = {
        {"\"tea", {2, 6, 1}},
        {"tea\" OR \"Grüner", {}},  // three words, all required: OR is a word here
        {"time tea\"\"", {6, 2}},
        {"title:tea", {}},
        {"tea*", {2, 6, 1}},
        {"NEAR(tea", {}},
        {"-tea", {2, 6, 1}},  // no NOT: the minus is no operator inside a term
        {"\"\" tea", {2, 6, 1}},
    };
    for (const auto& c : cases) {
        LogCapture log("tidelark_core::db");
        auto got = db::search_episodes(db(), c.query, 10);
        ASSERT_TRUE(got) << c.query << ": " << got.error().text;
        EXPECT_EQ(ids(*got), c.want) << c.query;
        for (const auto& line : log.lines()) ADD_FAILURE() << c.query << " fell back: " << line;
    }
}

// Without the full-text table the search still answers, by the pattern:
// newest first, undated last, cut at the limit, wildcards matching themselves.
TEST_F(Search, FallsBackToThePatternWithoutTheFullTextTable) {
    fill_search();
    drop_fts();
    struct Case {
        const char* query;
        std::int64_t limit;
        std::vector<std::int64_t> want;
    };
    const Case cases[] = {
        {"TEE", 10, {3}},              // LIKE ignores ASCII case
        {"e", 10, {1, 5, 4, 2, 6, 3}},  // newest first, undated 3 last
        {"tea", 2, {1, 2}},
        {" tea  time ", 10, {6}},     // inner white space kept as typed
        {"100%", 10, {4}},            // not "100" followed by anything
        {"a_c", 10, {4}},             // not "abc"
        {"a\\b", 10, {4}},            // not "ab"
        {"%", 10, {4}},
    };
    for (const auto& c : cases) {
        LogCapture log("tidelark_core::db");
        auto got = db::search_episodes(db(), c.query, c.limit);
        ASSERT_TRUE(got) << c.query << ": " << got.error().text;
        EXPECT_EQ(ids(*got), c.want) << c.query;
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.query;
        EXPECT_EQ(lines[0].rfind("DEBUG FTS-Suche nicht möglich, nutze LIKE: ", 0), 0u) << lines[0];
    }
}

// ---- statistics ----

// Hours are rounded to one decimal with halves away from zero; each count
// reads its own column.
TEST_F(Listings, StatisticsTable) {
    struct Case {
        std::vector<std::int64_t> played_durations;
        double hours;
    };
    const Case cases[] = {{{}, 0.0}, {{900'000}, 0.3}, {{5'000'000, 580'000}, 1.6}, {{5'400'000}, 1.5}};
    for (const auto& c : cases) {
        exec("DELETE FROM episodes; DELETE FROM podcasts;"
             "INSERT INTO podcasts (id, title, feed_url, subscribed) VALUES (1, 'a', 'f1', 1), (2, 'b', 'f2', 0);"
             "INSERT INTO episodes (podcast_id, title, audio_url, duration, is_played, is_favorite) VALUES "
             "(1, 'unplayed', 'a', 7200000, 0, 1), (2, 'fav', 'a', 3600000, 0, 1);");
        for (auto d : c.played_durations) {
            exec("INSERT INTO episodes (podcast_id, title, audio_url, duration, is_played) VALUES (1, 'p" +
                 std::to_string(d) + "', 'a', " + std::to_string(d) + ", 1);");
        }
        auto s = db::statistics(db());
        ASSERT_TRUE(s) << s.error().text;
        auto n = static_cast<std::int64_t>(c.played_durations.size());
        EXPECT_EQ(*s, (db::LibraryStatistics{c.hours, 1, 2 + n, n, 2}));
    }
}

}  // namespace
