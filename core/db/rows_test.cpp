#include "core/db/rows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "core/library/library.h"
#include "testing/library_fixture.h"

using namespace tidelark;

namespace {

struct ChapterCase {
    const char* name;
    const char* stored;
    std::vector<Chapter> expected;
};

// The stored chapter list is read strictly: any fault empties the whole list
// (a partial or half-guessed list would send the player to wrong places), while
// the shapes the reader accepts keep every chapter in stored order.
TEST(ChaptersColumn, ReadingKeepsWholeListsOrNothing) {
    const std::vector<ChapterCase> cases = {
        {"garbage", "not json", {}},
        {"empty text", "", {}},
        {"empty array", "[]", {}},
        {"not an array", R"({"start_ms":1,"title":"A"})", {}},
        {"missing title", R"([{"start_ms":1}])", {}},
        {"missing start", R"([{"title":"A"}])", {}},
        {"duplicate title", R"([{"start_ms":1,"title":"A","title":"B"}])", {}},
        {"duplicate unknown key", R"([{"start_ms":1,"title":"A","x":1,"x":2}])", {}},
        {"fraction", R"([{"start_ms":1.5,"title":"A"}])", {}},
        {"exponent", R"([{"start_ms":1e3,"title":"A"}])", {}},
        {"start beyond 64 bits", R"([{"start_ms":9223372036854775808,"title":"A"}])", {}},
        {"title not a string", R"([{"start_ms":1,"title":5}])", {}},
        {"url a number", R"([{"start_ms":1,"title":"A","url":3}])", {}},
        {"one bad element empties all", R"([{"start_ms":1,"title":"A"},{"start_ms":2}])", {}},
        {"text after the array", R"([{"start_ms":1,"title":"A"}] x)", {}},
        {"byte-order mark", "\xEF\xBB\xBF[]", {}},
        {"one-value array element", R"([[1]])", {}},
        {"five-value array element", R"([[1,"A","u","i","x"]])", {}},
        {"negative start kept", R"([{"start_ms":-5,"title":"A"}])", {{-5, "A", std::nullopt, std::nullopt}}},
        {"largest start", R"([{"start_ms":9223372036854775807,"title":"A"}])",
         {{INT64_MAX, "A", std::nullopt, std::nullopt}}},
        {"any key order, unknown key skipped, nulls absent",
         " \r\n\t[{\"image_url\":null,\"extra\":{\"k\":[1,2]},\"title\":\"B\",\"url\":\"u\",\"start_ms\":7}] \n",
         {{7, "B", "u", std::nullopt}}},
        {"array elements", R"([[3,"C"],[1,"A","u",null],[2,"B",null,"i"]])",
         {{3, "C", std::nullopt, std::nullopt}, {1, "A", "u", std::nullopt}, {2, "B", std::nullopt, "i"}}},
    };
    for (const auto& c : cases) {
        auto parsed = db::parse_chapters(c.stored);
        std::vector<Chapter> got = parsed ? *parsed : std::vector<Chapter>{};
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// The writer's exact text: compact, members in order, absent link and picture
// left out, standard escapes; an empty list is stored as NULL, never "[]".
TEST(ChaptersColumn, WritingIsCompactAndOrdered) {
    EXPECT_EQ(*db::chapters_json({}), std::nullopt);
    auto one = db::chapters_json({{-5, "A", std::nullopt, std::nullopt}});
    ASSERT_TRUE(one);
    EXPECT_EQ(**one, R"([{"start_ms":-5,"title":"A"}])");
    auto two = db::chapters_json({{0, "Ä \"q\" \\ /\b\t\n\f\r\x01", "http://x/a", "i"}, {5, "B", std::nullopt, "p"}});
    ASSERT_TRUE(two);
    EXPECT_EQ(**two, "[{\"start_ms\":0,\"title\":\"Ä \\\"q\\\" \\\\ /\\b\\t\\n\\f\\r\\u0001\",\"url\":\"http://x/a\","
                     "\"image_url\":\"i\"},{\"start_ms\":5,\"title\":\"B\",\"image_url\":\"p\"}]");
    // What is written reads back the same.
    auto back = db::parse_chapters(**two);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0].title, "Ä \"q\" \\ /\b\t\n\f\r\x01");
}

// The writer's text is the JSON library's, byte for byte, for every ASCII
// character and the edges of each UTF-8 length in every text field; text
// that is not well-formed UTF-8 (overlong, surrogate, beyond U+10FFFF, cut
// short) is a JSON error wherever it is. Catches a hand-written escape that
// differs from what older rows hold, and ill-formed text written as is.
TEST(ChaptersColumn, WritingMatchesTheJsonLibrary) {
    std::string ascii;
    for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
    const std::vector<std::string> texts = {ascii, "", "\u00df\u07ff\u0800\uffff\U00010000\U0010FFFF", "a\x7f b"};
    for (const auto& text : texts) {
        const std::vector<Chapter> chapters = {{7, text, text, text}, {-1, "x", std::nullopt, text}};
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& c : chapters) {
            nlohmann::ordered_json o;
            o["start_ms"] = c.start_ms;
            o["title"] = c.title;
            if (c.url) o["url"] = *c.url;
            if (c.image_url) o["image_url"] = *c.image_url;
            list.push_back(std::move(o));
        }
        auto written = db::chapters_json(chapters);
        ASSERT_TRUE(written && *written) << text;
        EXPECT_EQ(**written, list.dump()) << text;
    }
    for (const char* bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "ok\x80"}) {
        for (int field = 0; field < 3; ++field) {
            Chapter c{0, "t", "u", "i"};
            (field == 0 ? c.title : field == 1 ? *c.url : *c.image_url) = bad;
            auto r = db::chapters_json({c});
            ASSERT_FALSE(r) << field;
            EXPECT_EQ(r.error().kind, Error::Kind::Json);
        }
    }
}

// A chapter title that is not UTF-8 cannot be written as JSON: the caller gets
// a JSON error instead of a corrupt column.
TEST(ChaptersColumn, InvalidUtf8IsAJsonError) {
    auto r = db::chapters_json({{0, "\xff", std::nullopt, std::nullopt}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Json);
}

// Categories: only a clean JSON array of strings counts; anything else is an
// empty list, not an error.
TEST(CategoriesColumn, ReadsOnlyArraysOfStrings) {
    const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> cases = {
        {std::nullopt, {}},
        {"", {}},
        {"  \u00a0 ", {}},
        {"News, Tech", {}},
        {R"(["News", 3])", {}},
        {R"(["News", null])", {}},
        {R"({"a":"b"})", {}},
        {R"(["News"] ])", {}},
        {"\u3000 [\"News\", \"Tech\"] \n", {"News", "Tech"}},
        {"[]", {}},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(db::parse_categories(stored), expected) << stored.value_or("<NULL>");
    }
}

// The three value sets compare whole texts byte for byte; NULL is decided by the
// row reader, the rest by these rules.
TEST(PreferenceWords, ParseByExactText) {
    EXPECT_EQ(NewEpisodeTarget::parse("queue_front"), NewEpisodeTarget::QueueFront);
    EXPECT_EQ(NewEpisodeTarget::parse("queue_end"), NewEpisodeTarget::QueueEnd);
    EXPECT_EQ(NewEpisodeTarget::parse("Queue_front"), NewEpisodeTarget::Inbox);
    EXPECT_EQ(NewEpisodeTarget::parse("queue_front "), NewEpisodeTarget::Inbox);
    EXPECT_EQ(AutoDownload::parse("all"), AutoDownload::NewEpisode);
    EXPECT_EQ(AutoDownload::parse("future"), AutoDownload::NewEpisode);
    EXPECT_EQ(AutoDownload::parse("queue_added"), AutoDownload::QueueAdded);
    EXPECT_EQ(AutoDownload::parse("both"), AutoDownload::Both);
    EXPECT_EQ(AutoDownload::parse("off"), AutoDownload::Never);
    EXPECT_EQ(AutoDownload::parse("Never"), AutoDownload::Never);
    EXPECT_EQ(DownloadRetention::parse("LAST_5"), DownloadRetention::Last3);
    EXPECT_EQ(DownloadRetention::parse(""), DownloadRetention::Last3);
    EXPECT_EQ(DownloadRetention::parse("queue_only"), DownloadRetention::QueueOnly);
    EXPECT_EQ(DownloadRetention::parse("unlimited"), DownloadRetention::Unlimited);
    // Every word reads back as its own value.
    for (auto v : {NewEpisodeTarget::Inbox, NewEpisodeTarget::QueueFront, NewEpisodeTarget::QueueEnd}) {
        EXPECT_EQ(NewEpisodeTarget::parse(NewEpisodeTarget(v).word()), v);
    }
    for (auto v : {AutoDownload::Never, AutoDownload::NewEpisode, AutoDownload::QueueAdded, AutoDownload::Both}) {
        EXPECT_EQ(AutoDownload::parse(AutoDownload(v).word()), v);
    }
    for (auto v : {DownloadRetention::Unlimited, DownloadRetention::Last3, DownloadRetention::Last5,
                   DownloadRetention::QueueOnly}) {
        EXPECT_EQ(DownloadRetention::parse(DownloadRetention(v).word()), v);
    }
}

// Directory results must be compared with the library by key, or a podcast
// the user already has is offered again.
TEST(FeedUrlKey, NormalisesCaseBlanksSlashesAndScheme) {
    EXPECT_EQ(db::feed_url_key(" \tHTTP://Example.com/Feed// \u2003"), "https://example.com/feed");
    EXPECT_EQ(db::feed_url_key("https://example.com/feed"), "https://example.com/feed");
    // Only the first "http://" is replaced, wherever it stands.
    EXPECT_EQ(db::feed_url_key("https://a.example/?u=http://b.example/x"), "https://a.example/?u=https://b.example/x");
    EXPECT_EQ(db::feed_url_key("http://a/?u=http://b"), "https://a/?u=http://b");
    // Non-ASCII letters keep their case.
    EXPECT_EQ(db::feed_url_key("https://Ä.example/Ö"), "https://Ä.example/Ö");
}

// Only results whose key matches a known address go; the rest keep their order.
TEST(DropKnownFeeds, RemovesKnownKeepsOrder) {
    auto feed = [](std::string url) {
        DirectoryFeed f;
        f.feed_url = std::move(url);
        return f;
    };
    std::vector<DirectoryFeed> results = {feed("https://a.example/rss"), feed(" HTTP://B.example/rss/ "),
                                          feed("https://c.example/rss"), feed("https://b.example/other")};
    auto kept = db::drop_known_feeds(results, {"http://b.example/rss", "https://A.example/rss/"});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].feed_url, "https://c.example/rss");
    EXPECT_EQ(kept[1].feed_url, "https://b.example/other");
    EXPECT_EQ(db::drop_known_feeds(results, {}), results);
}

// mark_played changes the record once: a second call must not count another
// play or move the time.
TEST(MarkPlayed, OnlyTheFirstCallChangesTheRecord) {
    Episode e;
    e.in_inbox = true;
    e.play_count = 2;
    EXPECT_TRUE(e.mark_played());
    EXPECT_TRUE(e.is_played);
    EXPECT_FALSE(e.in_inbox);
    EXPECT_EQ(e.play_count, 3);
    ASSERT_TRUE(e.last_played);
    EXPECT_TRUE(std::regex_match(*e.last_played,
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << *e.last_played;
    Episode before = e;
    EXPECT_FALSE(e.mark_played());
    EXPECT_EQ(e, before);
}

// ---- Mapping real rows ----

class RowMapping : public tidelark::testing::LibraryTest {};

// Columns are found by name: a statement that selects them under a table
// prefix and in another order maps the same; a missing column is an error.
TEST_F(RowMapping, EpisodeColumnsAreFoundByName) {
    exec("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'f');"
         "INSERT INTO episodes (id, podcast_id, title, audio_url, duration, chapters_json, downloaded_at) "
         "VALUES (7, 1, 'E', 'a', 1000, '[{\"start_ms\":-5,\"title\":\"A\"}]', 99);");
    auto s = db().prepare("SELECT e.image_url, p.title AS ptitle, e.* FROM episodes e JOIN podcasts p ON p.id = e.podcast_id");
    ASSERT_TRUE(s && *s->step());
    auto e = db::episode_from_row(*s);
    ASSERT_TRUE(e) << e.error().text;
    EXPECT_EQ(e->id, 7);
    EXPECT_EQ(e->duration, 1000);
    EXPECT_EQ(e->downloaded_at, 99);
    ASSERT_EQ(e->chapters.size(), 1u);
    EXPECT_EQ(e->chapters[0].start_ms, -5);

    auto partial = db().prepare("SELECT id, title FROM episodes");
    ASSERT_TRUE(partial && *partial->step());
    auto missing = db::episode_from_row(*partial);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::Database);
}

// A corrupted row anywhere in a list fails the whole list: NULL in a required
// column, REAL where an integer belongs, a BLOB or non-UTF-8 bytes where text
// belongs. Nothing is turned into 0 or an empty text.
TEST_F(RowMapping, CorruptedRowFailsTheWholeList) {
    const std::vector<std::pair<const char*, const char*>> corruptions = {
        {"NULL in duration", "UPDATE episodes SET duration = NULL WHERE id = 2"},
        {"NULL in play_count", "UPDATE episodes SET play_count = NULL WHERE id = 2"},
        {"NULL in a flag", "UPDATE episodes SET is_played = NULL WHERE id = 2"},
        {"REAL in last_position", "UPDATE episodes SET last_position = 1.5 WHERE id = 2"},
        {"TEXT in downloaded_at", "UPDATE episodes SET downloaded_at = 'soon' WHERE id = 2"},
        {"BLOB in title", "UPDATE episodes SET title = x'41' WHERE id = 2"},
        {"bad UTF-8 in description", "UPDATE episodes SET description = CAST(x'ff' AS TEXT) WHERE id = 2"},
    };
    for (const auto& [name, corrupt] : corruptions) {
        exec("DELETE FROM episodes; DELETE FROM podcasts;"
             "INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'f');"
             "INSERT INTO episodes (id, podcast_id, title, audio_url) VALUES (1, 1, 'a', 'a'), (2, 1, 'b', 'b'), "
             "(3, 1, 'c', 'c');");
        exec(corrupt);
        auto s = db().prepare(std::string("SELECT ") + std::string(EPISODE_COLUMNS) + " FROM episodes ORDER BY id");
        ASSERT_TRUE(s);
        auto list = db::map_rows<Episode>(*s, db::episode_from_row);
        ASSERT_FALSE(list) << name;
        EXPECT_EQ(list.error().kind, Error::Kind::Database) << name;
    }
}

}  // namespace
