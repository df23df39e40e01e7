#include "feed/feed.h"

#include <gtest/gtest.h>

#include "feed/dates.h"
#include "feed/feed_reader.h"
#include "testing/log_capture.h"

namespace tidelark::feed {
namespace {

constexpr std::int64_t MAY_1_0630 = 1714545000;  // 2024-05-01T06:30:00Z

// Catches date forms that feeds really use being lost (→ no `published`, wrong sort).
TEST(ParseDateUnixTest, Rfc3339Rfc2822AndDayOnly) {
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"2024-05-01T06:30:00Z", MAY_1_0630},
        {"Wed, 01 May 2024 06:30:00 GMT", MAY_1_0630},
        {"2024-05-01 garbage", MAY_1_0630 - 6 * 3600 - 30 * 60},
        {"yesterday", NO_DATE},
        {"", NO_DATE},
        {"  2024-05-01T08:30:00+02:00 ", MAY_1_0630},
        {"2024-05-01t06:30:00z", MAY_1_0630},
        {"2024-05-01 06:30:00Z", MAY_1_0630},
        {"2024-05-01T06:30:00.999Z", MAY_1_0630},
        {"2024-05-01T01:30:00-05:00", MAY_1_0630},
        {"01 May 2024 06:30:00 +0000", MAY_1_0630},  // no weekday
        {"Wed, 1 May 2024 06:30 GMT", MAY_1_0630},   // one-digit day, no seconds
        {"Tue, 30 Apr 2024 23:30:00 PDT", MAY_1_0630},
        {"Wed, 01 May 2024 01:30:00 EST", MAY_1_0630},
        {"Wed, 01 May 24 06:30:00 GMT", MAY_1_0630},  // two-digit year
        {"Sat, 01 May 99 00:00:00 GMT", 925516800},   // 1999
        {"Wed, 01 May 2024 06:30:00 Z", MAY_1_0630},
        {"Wed, 01 May 2024 06:30:00 A", MAY_1_0630},  // military zone reads as -0000
        {"Wed, 01 May 2024 06:30:00", MAY_1_0630},    // zone missing
        {"Wednesday, 01 may 2024 06:30:00 UT (Coordinated)", MAY_1_0630},
        {"Fri, 01 May 2024 06:30:00 GMT", MAY_1_0630},  // wrong weekday is not checked
        {"Wed, 01 May 2024 08:30:00 +02:00", MAY_1_0630},
        {"Wed, 31 Feb 2024 06:30:00 GMT", NO_DATE},
        {"Wed, 01 Foo 2024 06:30:00 GMT", NO_DATE},
        {"2024-13-01", NO_DATE},
        {"1969-12-31T23:59:59Z", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date_unix(c.text), c.expected) << c.text;
}

// Catches a wrong RFC 3339 text of `published` (offset form, fraction digits).
TEST(FormatRfc3339Test, UtcWithPlusZeroAndShortestFraction) {
    struct Case {
        Timestamp t;
        const char* text;
    };
    const Case cases[] = {
        {{MAY_1_0630, 0}, "2024-05-01T06:30:00+00:00"},
        {{MAY_1_0630, 250000000}, "2024-05-01T06:30:00.250+00:00"},
        {{MAY_1_0630, 250001000}, "2024-05-01T06:30:00.250001+00:00"},
        {{MAY_1_0630, 1}, "2024-05-01T06:30:00.000000001+00:00"},
        {{-1, 0}, "1969-12-31T23:59:59+00:00"},
        {{0, 0}, "1970-01-01T00:00:00+00:00"},
        {{951782400, 0}, "2000-02-29T00:00:00+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339(c.t), c.text) << c.t.seconds;
    EXPECT_EQ(parse_feed_date("Wed, 01 May 2024 06:30:00 GMT"), (Timestamp{MAY_1_0630, 0}));
}

// Catches durations read in the wrong unit or order ("1:02" as 1 h 2 min).
TEST(DurationTest, ItunesDurationForms) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {{"754", 754000},      {"12:34", 754000}, {"1:02:03", 3723000}, {"00:45.5", 45500},
                          {" 90 ", 90000},      {"0", 0},          {"1:2:3:4", {}},       {"", {}},
                          {"abc", {}},          {"-5", {}},        {"1::2", {}},          {"5.1234", 5123}};
    for (const auto& c : cases) {
        auto ns = parse_duration_ns(c.text);
        EXPECT_EQ(ns ? std::optional<std::int64_t>(*ns / 1000000) : std::nullopt, c.ms) << c.text;
    }
}

// Catches the window's duration text drifting from m:ss / h:mm:ss.
TEST(FormatDurationTest, MinutesAndHours) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    const Case cases[] = {{-5, "0:00"},          {0, "0:00"},           {59999, "0:59"},    {245000, "4:05"},
                          {3599999, "59:59"},    {3600000, "1:00:00"},  {3723000, "1:02:03"},
                          {86400000, "24:00:00"}, {360000000000, "100000:00:00"}};
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.ms), c.text) << c.ms;
}

// Catches download files getting the wrong extension.
TEST(AudioExtensionTest, FirstKnownExtensionAnywhere) {
    EXPECT_EQ(audio_extension("HTTPS://HOST/EP.OGG"), ".ogg");
    EXPECT_EQ(audio_extension("https://host/ep.m4a.mp3"), ".m4a");
    EXPECT_EQ(audio_extension("https://host/ep"), ".mp3");
    EXPECT_EQ(audio_extension("https://host/ep.mp3?format=.wav"), ".wav");
    EXPECT_EQ(audio_extension("https://host/ep.aac"), ".aac");
}

// Catches non-http cover addresses or over-long ones reaching the artwork fetch.
TEST(CleanHttpUrlTest, TrimmedHttpOnly) {
    EXPECT_EQ(clean_http_url("  HTTPS://Host.org/a.png  "), "HTTPS://Host.org/a.png");
    EXPECT_EQ(clean_http_url("http://h/a"), "http://h/a");
    EXPECT_EQ(clean_http_url("\xc2\xa0https://h/a\xe2\x80\x83"), "https://h/a");  // Unicode blanks
    EXPECT_FALSE(clean_http_url("//cdn/x.png"));
    EXPECT_FALSE(clean_http_url("ftp://h/a.png"));
    EXPECT_FALSE(clean_http_url(""));
    EXPECT_FALSE(clean_http_url("httpx://h"));
    std::string at_limit = "https://h/" + std::string(2048 - 10, 'a');
    EXPECT_EQ(clean_http_url(at_limit), at_limit);
    EXPECT_FALSE(clean_http_url(at_limit + "a"));
}

// Catches audio addresses missed or web pages taken for audio.
TEST(IsAudioUrlTest, ExtensionBeforeQuery) {
    struct Case {
        const char* url;
        bool audio;
    };
    const Case cases[] = {{"https://h/ep.mp3", true},         {"https://h/EP.MP3", true},
                          {"https://h/ep.mp3?x=1", true},     {"https://h/ep.opus#t=5", true},
                          {"https://h/ep.mp4", true},         {"https://h/ep.flac", true},
                          {"https://h/ep", false},            {"https://h/ep.mp3.html", false},
                          {"https://h/page?f=ep.mp3", false}, {"?a.mp3", false},
                          {"", false},                        {".m4a", true}};
    for (const auto& c : cases) EXPECT_EQ(is_audio_url(c.url), c.audio) << c.url;
}

// Catches duplicate categories taking places or the parent coming after its child.
TEST(CollectCategoriesTest, DedupDepthFirstAndCutAfterCollecting) {
    Feed feed;
    feed.categories = {{"News", {}}, {"news", {}}, {" News ", {}}, {"Technology", {{"Podcasting", {}}}}, {"  ", {{"Sub", {}}}}};
    for (int i = 0; i < 20; ++i) feed.categories.push_back({"T" + std::to_string(i), {}});
    Entry e;
    e.media.push_back({{{std::string("https://h/a.mp3"), std::nullopt}}, std::nullopt, {}});
    feed.entries.push_back(e);
    auto parsed = parse_feed("u", feed, "");
    ASSERT_TRUE(parsed);
    std::vector<std::string> expected = {"News", "Technology", "Podcasting", "Sub", "T0", "T1",
                                         "T2",   "T3",         "T4",         "T5",  "T6", "T7"};
    EXPECT_EQ(parsed->categories, expected);
}

Entry entry_with(std::vector<MediaContent> contents, std::vector<Link> links = {}) {
    Entry e;
    if (!contents.empty()) e.media.push_back({std::move(contents), std::nullopt, {}});
    e.links = std::move(links);
    return e;
}

std::optional<std::string> chosen(Entry e) {
    Feed feed;
    feed.entries.push_back(std::move(e));
    auto parsed = parse_feed("u", std::move(feed), "");
    if (!parsed) return std::nullopt;
    return parsed->episodes.at(0).audio_url;
}

// Catches the wrong address becoming the episode's audio file.
TEST(ParseFeedTest, AudioAddressByScore) {
    using L = Link;
    using C = MediaContent;
    auto s = [](const char* v) { return std::optional<std::string>(v); };
    struct Case {
        const char* what;
        Entry entry;
        std::optional<std::string> audio;
    };
    const Case cases[] = {
        {"audio type beats audio address alone",
         entry_with({C{s("https://h/ep.mp4"), s("video/mp4")}, C{s("https://h/stream"), s("audio/mpeg")}}),
         "https://h/ep.mp4"},
        {"3 beats 2", entry_with({C{s("https://h/ep.mp4"), s("video/mp4")}, C{s("https://h/ep.mp3?x=1"), s("audio/mpeg")}}),
         "https://h/ep.mp3?x=1"},
        {"equal scores: the first", entry_with({C{s("https://h/a.mp3"), s("audio/mpeg")}, C{s("https://h/b.mp3"), s("audio/mpeg")}}),
         "https://h/a.mp3"},
        {"equal scores: media before link",
         entry_with({C{s("https://h/a.mp3"), s("audio/mpeg")}}, {L{"https://h/b", s("enclosure"), s("audio/mpeg")}}),
         "https://h/a.mp3"},
        {"enclosure link with audio type", entry_with({}, {L{"https://h/stream", s("enclosure"), s("audio/mpeg")}}),
         "https://h/stream"},
        {"link beats a lower-scored media entry",
         entry_with({C{s("https://h/page"), s("audio/mpeg")}}, {L{"https://h/x.m4a", std::nullopt, s("audio/mp4")}}),
         "https://h/x.m4a"},
        {"type must start with lower-case audio", entry_with({C{s("https://h/p"), s("Audio/mpeg")}, C{s("https://h/q"), s("audio")}}),
         "https://h/q"},
        {"fallback: first media URL", entry_with({C{std::nullopt, s("audio/mpeg")}, C{s("https://h/page"), s("text/html")}}),
         "https://h/page"},
        {"only a web-page link: no episode", entry_with({}, {L{"https://h/page", s("alternate"), s("text/html")}}),
         std::nullopt},
        {"relation compared exactly", entry_with({}, {L{"https://h/s", s("Enclosure"), s("text/plain")}}), std::nullopt},
        {"empty link address passed over", entry_with({}, {L{"", s("enclosure"), s("audio/mpeg")}}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(chosen(c.entry), c.audio) << c.what;
}

// Catches the shorter text winning or blank texts becoming descriptions.
TEST(ParseFeedTest, DescriptionIsTheLongerOfSummaryAndBody) {
    struct Case {
        std::optional<std::string> summary, body, expected;
    };
    const Case cases[] = {{"Hello", "<p>Hello</p>", "<p>Hello</p>"},
                          {"abcd", "wxyz", "wxyz"},
                          {"a longer summary", "<p>x</p>", "a longer summary"},
                          {"   ", std::nullopt, std::nullopt},
                          {" kept untrimmed ", "\n\t", " kept untrimmed "},
                          {std::nullopt, "body", "body"}};
    for (const auto& c : cases) {
        Entry e = entry_with({MediaContent{std::string("https://h/a.mp3"), std::nullopt}});
        e.summary = c.summary;
        e.content_body = c.body;
        Feed feed;
        feed.entries.push_back(e);
        auto parsed = parse_feed("u", feed, "");
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->episodes[0].description, c.expected) << c.summary.value_or("-");
    }
}

// Catches the icon being used when the logo is unusable, and the reverse.
TEST(ParseFeedTest, CoverFromLogoElseIcon) {
    struct Case {
        std::optional<std::string> logo, icon, cover;
    };
    const Case cases[] = {{"ftp://host/logo.png", "https://host/icon.png", std::nullopt},
                          {std::nullopt, "https://host/icon.png", "https://host/icon.png"},
                          {" https://host/logo.png ", "https://host/icon.png", "https://host/logo.png"},
                          {std::nullopt, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        Feed feed;
        if (c.logo) feed.logo = Image{*c.logo};
        if (c.icon) feed.icon = Image{*c.icon};
        feed.entries.push_back(entry_with({MediaContent{std::string("https://h/a.mp3"), std::nullopt}}));
        auto parsed = parse_feed("u", feed, "");
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->image_url, c.cover);
    }
}

// Catches the wrong newest episode date, and ties not going to the later episode.
TEST(ParseFeedTest, LastUpdatedIsNewestPublishedLaterOnTies) {
    Feed feed;
    auto add = [&](std::int64_t secs, std::uint32_t nanos) {
        Entry e = entry_with({MediaContent{std::string("https://h/a.mp3"), std::nullopt}});
        e.published = Timestamp{secs, nanos};
        feed.entries.push_back(e);
    };
    add(MAY_1_0630, 0);
    add(MAY_1_0630, 500000000);  // same second: a tie for parse_date_unix
    add(MAY_1_0630 - 100, 0);
    feed.entries.push_back(entry_with({MediaContent{std::string("https://h/b.mp3"), std::nullopt}}));
    auto parsed = parse_feed("u", feed, "");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->last_updated, "2024-05-01T06:30:00.500+00:00");
}

// Catches a lost or altered failure text of a body that is no feed.
TEST(ParseFetchedBodyTest, FailureTexts) {
    auto html = parse_fetched_body("u", "<html><body><p>x<br></p></body></html>");
    ASSERT_FALSE(html);
    EXPECT_TRUE(html.error().starts_with("Feed-Parsing-Fehler: ")) << html.error();
    auto none = parse_fetched_body("u", "<rss><channel><title>t</title></channel></rss>");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Keine Audio-Episoden im Feed gefunden");
    for (const char* body : {"", "{\"a\":1}", "{broken", "plain text", "<?xml version=\"1.0\"?>"}) {
        auto r = parse_fetched_body("u", body);
        ASSERT_FALSE(r) << body;
        EXPECT_TRUE(r.error().starts_with("Feed-Parsing-Fehler: ")) << r.error();
    }
}

// Pins the derived identifier: a change would add every such episode again on refresh.
TEST(DerivedIdTest, StableFnv1aOfLinkAndTitle) {
    EXPECT_EQ(derived_entry_id("", ""), "af63bd4c8601b7df");  // FNV-1a 64 of one zero byte
    EXPECT_EQ(derived_entry_id("https://hafenfunk.example/1", "Folge 1: Flut"), "8fd1aaf6d0823a6f");
    EXPECT_NE(derived_entry_id("ab", "c"), derived_entry_id("a", "bc"));
}

// Catches a random identifier for entries without guid and link (re-added on each refresh),
// and a derived one that differs between fetches.
TEST(DerivedIdTest, SameOnEveryFetchAndNoneWithoutLink) {
    const char* body = R"(<rss><channel><title>t</title>
        <item><title>A</title><link>https://h/a</link><enclosure url="https://h/a.mp3"/></item>
        <item><title>B</title><enclosure url="https://h/b.mp3"/></item>
        <item><title>C</title><guid>   </guid><link>https://h/c</link><enclosure url="https://h/c.mp3"/></item>
        </channel></rss>)";
    auto first = parse_fetched_body("u", body);
    auto second = parse_fetched_body("u", body);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->episodes[0].guid, derived_entry_id("https://h/a", "A"));
    EXPECT_EQ(first->episodes[1].guid, std::nullopt);
    EXPECT_EQ(first->episodes[2].guid, derived_entry_id("https://h/c", "C"));
    EXPECT_EQ(*first, *second);
}


// Catches a cap that keeps the first entries instead of the newest, changes their order, counts wrongly,
// or ranks undated entries above dated ones.
TEST(AddEntryTest, KeepsTheNewestInDocumentOrder) {
    // Published seconds per entry in document order; -1 is undated.
    const std::vector<std::int64_t> published = {5, -1, 9, 1, 9, 7, -1, 3, 8, 2};
    Feed feed;
    for (std::size_t i = 0; i < published.size(); ++i) {
        Entry e;
        e.title = std::to_string(i);
        if (published[i] >= 0) e.published = Timestamp{published[i], 0};
        add_entry(feed, std::move(e), 4);
    }
    finish_entries(feed, 4);
    std::vector<std::string> kept;
    for (const Entry& e : feed.entries) kept.push_back(*e.title);
    // The two 9s, the 8 and the 7, in their document order.
    EXPECT_EQ(kept, (std::vector<std::string>{"2", "4", "5", "8"}));
    EXPECT_EQ(feed.entries_left_out, 6u);

    Feed undated;
    for (int i = 0; i < 5; ++i) {
        Entry e;
        e.id = std::to_string(i);
        add_entry(undated, std::move(e), 3);
    }
    finish_entries(undated, 3);
    ASSERT_EQ(undated.entries.size(), 3u);
    EXPECT_EQ(*undated.entries.back().id, "2");  // without dates the first in the document stay
}

// Catches a feed of more items than the program keeps being stored whole (its memory grows with the
// items), or cut without a word in the log.
TEST(ParseFetchedBodyTest, AFeedBeyondTheCapKeepsItsNewestItemsAndSaysSo) {
    std::string body = "<rss><channel><title>t</title>";
    const std::size_t items = MAX_FEED_ENTRIES + 7;
    for (std::size_t i = 0; i < items; ++i) {
        // The oldest seven sit in the middle of the document.
        const std::int64_t secs = MAY_1_0630 - (i >= 1000 && i < 1007 ? 1'000'000 : 0) + static_cast<std::int64_t>(i % 1000);
        body += "<item><title>" + std::to_string(i) + "</title><pubDate>" + format_rfc3339(Timestamp{secs, 0}) +
                "</pubDate><enclosure url=\"https://h/" + std::to_string(i) + ".mp3\"/></item>";
    }
    body += "</channel></rss>";
    tidelark::testing::LogCapture log("tidelark_core::feed");
    auto parsed = parse_fetched_body("https://h/feed", body);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->episodes.size(), MAX_FEED_ENTRIES);
    EXPECT_EQ(parsed->episodes[999].title, "999");
    EXPECT_EQ(parsed->episodes[1000].title, "1007");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WARN Feed https://h/feed: 7 ältere Einträge über die Grenze von 50000 hinaus nicht "
                               "übernommen"}));
}

// Catches markup inside a JSON Feed's HTML being read as feed items by the second pass.
TEST(ParseFetchedBodyTest, JsonFeedHasNoSecondPass) {
    const char* body = R"({"version":"https://jsonfeed.org/version/1.1","items":[{"id":"a","title":"T",
        "content_html":"<item><title>T</title><transcript url='https://h/t.vtt'/></item>",
        "attachments":[{"url":"https://h/a.mp3"}]}]})";
    auto parsed = parse_fetched_body("u", body);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_FALSE(parsed->episodes[0].transcript_url);
}

}  // namespace
}  // namespace tidelark::feed
