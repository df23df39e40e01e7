/*
 * Pins what the second pass over raw feed text returns, together with its helpers for chapter
 * starts, titles and chapters documents. Small XML strings run through scan_item_extras, the other
 * inputs go straight to their own functions, mostly as tables of input and expected output. The
 * number of results is asserted before one is indexed, so a wrong count ends that test instead of
 * reading past the end.
 */
#include "feed/extras.h"

#include <gtest/gtest.h>

namespace tidelark::feed {
namespace {

std::string item(const std::string& inner) { return "<rss><channel><item>" + inner + "</item></channel></rss>"; }

// Catches a worse transcript replacing a better one, or order deciding instead of rank.
TEST(ScanItemExtrasTest, BestTranscriptByRank) {
    const std::string srt = R"(<podcast:transcript url="https://h/t.srt" type="application/srt"/>)";
    const std::string vtt = R"(<podcast:transcript url="https://h/t.vtt" type="text/vtt"/>)";
    // The same two links in both orders must give the same winner, so code that keeps simply the
    // first or the last link fails one of the rounds. The blanks around the guid must be trimmed,
    // or it could not match an episode's guid.
    for (const auto& body : {item("<title>Folge 1</title><guid> abc </guid>" + srt + vtt),
                             item("<title>Folge 1</title><guid> abc </guid>" + vtt + srt)}) {
        auto items = scan_item_extras(body);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].guid, "abc");
        EXPECT_EQ(items[0].title, "Folge 1");
        EXPECT_EQ(items[0].transcript_url, "https://h/t.vtt");
        EXPECT_EQ(items[0].transcript_rank, TranscriptFormat::Vtt);
    }
    struct Case {
        const char* elements;
        const char* url;
    };
    // Equal ranks keep the earlier link, and an unknown type does not displace a missing one. A
    // link with no address or a blank one is no candidate even at the best rank, so the untyped
    // "c" wins over two VTT entries. The last row needs the element's prefix and the case of
    // attribute names ignored.
    const Case cases[] = {
        {R"(<transcript url="a" type="text/html"/><transcript url="b" type="text/html"/>)", "a"},
        {R"(<transcript url="a"/><transcript url="b" type="application/json"/>)", "b"},
        {R"(<transcript url="a"/><transcript url="b"/>)", "a"},
        {R"(<transcript url="a"/><transcript url="b" type="audio/mpeg"/>)", "a"},
        {R"(<transcript url="a" type="text/plain"/><transcript url="b" type="application/x-subrip"/>)", "b"},
        {R"(<transcript type="text/vtt"/><transcript url="  " type="text/vtt"/><transcript url="c"/>)", "c"},
        {R"(<x:transcript URL="d" Type="TEXT/VTT"></x:transcript>)", "d"},
    };
    for (const auto& c : cases) {
        auto items = scan_item_extras(item(c.elements));
        ASSERT_EQ(items.size(), 1u) << c.elements;
        EXPECT_EQ(items[0].transcript_url, c.url) << c.elements;
    }
}

// Catches CDATA titles being captured, items without extras being returned,
// and broken documents losing what was complete before the error.
TEST(ScanItemExtrasTest, WhatIsKeptAndWhatIsPassedOver) {
    // The chapters link is what gets this item returned; without it there would be no item on
    // which to check the title.
    auto cdata = scan_item_extras(item(R"(<title><![CDATA[Folge 1]]></title><chapters url="c.json"/>)"));
    ASSERT_EQ(cdata.size(), 1u);
    EXPECT_FALSE(cdata[0].title);
    EXPECT_EQ(cdata[0].chapters_url, "c.json");

    // Guid and title only serve to match an item to an episode, so an item holding nothing else is
    // left out.
    EXPECT_TRUE(scan_item_extras(item("<title>T</title><guid>g</guid>")).empty());

    // The first item is closed before the error and survives. The second already has its guid and
    // link, but the mismatched end tag comes before its own, so it is dropped. The leading three
    // bytes are a UTF-8 byte order mark and must not count as an XML error.
    auto broken = scan_item_extras(
        "\xEF\xBB\xBF<rss><item><guid>1</guid><chapters url=\"a\"/></item><item><guid>2</guid><chapters url=\"b\"/></wrong>");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].guid, "1");

    EXPECT_TRUE(scan_item_extras(R"({"version":"https://jsonfeed.org/version/1.1"})").empty());

    // A later text never overwrites; unresolvable references pass a text over.
    auto texts = scan_item_extras(item("<title>&bogus; x</title><title>Zweiter</title><guid>a</guid><guid>b</guid>"
                                       "<enclosure url=\"e1\"/><enclosure url=\"e2\"/><chapters url=\"&amp;c\"/>"));
    // The first title was passed over, so the field was still empty for the second one.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].title, "Zweiter");
    EXPECT_EQ(texts[0].guid, "a");
    EXPECT_EQ(texts[0].enclosure_url, "e1");
    EXPECT_EQ(texts[0].chapters_url, "&c");

    // An attribute with an unresolvable reference ends the search.
    auto attrs = scan_item_extras(item(R"(<chapters url="&nope;" url="b"/><transcript url="t"/>)"));
    // The transcript link keeps the item in the result, which tells an unset chapters link from a
    // missing item. The readable second `url` must not stand in for the first.
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_FALSE(attrs[0].chapters_url);

    // Comments, processing instructions and a document type are passed over.
    auto skipped = scan_item_extras(
        "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"<item>\">]><rss><!-- <item> --><item><?pi x?>"
        "<chapters url=\"ok\"/></item></rss>");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].chapters_url, "ok");
}

// Catches misread chapter starts (the Normal Play Time forms).
TEST(ChapterStartTest, NormalPlayTime) {
    struct Case {
        const char* text;
        // Empty when the text is unreadable, which is distinct from a start of 0.
        std::optional<std::int64_t> ms;
    };
    // Fields add up in base 60: "1:2:3:4" is 216000 + 7200 + 180 + 4 = 223384 seconds. Fraction
    // digits count by place, so ".05" is 50 ms, and those past the third are cut. An unreadable
    // fraction counts as none, but an unreadable or overflowing whole field makes the start
    // unreadable. "5.-1" gives 5000 - 10 = 4990.
    const Case cases[] = {{"00:01:02.5", 62500}, {"1:02", 62000},       {"5", 5000},       {"5.1234", 5123},
                          {"5.05", 5050},        {"-5", -5000},         {".5", {}},        {"1::2", {}},
                          {"1:2x", {}},          {"+5", 5000},          {"-", {}},         {"1:2:3:4", 223384000},
                          {"5.", 5000},          {"5.x", 5000},         {"5.-1", 4990},    {"99999999999999999999", {}}};
    for (const auto& c : cases) EXPECT_EQ(parse_chapter_start(c.text), c.ms) << c.text;
}

// Catches chapter elements mapped to the wrong fields or not sorted.
TEST(ScanItemExtrasTest, ChapterElements) {
    auto items = scan_item_extras(item(
        R"(<psc:chapters><psc:chapter start="00:01:02.5" title="  Intro  "/>)"
        R"(<psc:chapter title="no start"/><psc:chapter start="1:2x" title="bad"/>)"
        R"(<psc:chapter start="0" href=" ftp://h/notes.txt " image="ftp://h/a.png"/>)"
        R"(<psc:chapter start="0" title="second at zero" image=" https://h/a.png "/>)"
        R"(<psc:chapter start="-5" title="A &amp; B"/></psc:chapters>)"));
    ASSERT_EQ(items.size(), 1u);
    // Six elements give four chapters, as those with a missing or unreadable start are dropped.
    // The two at 0 keep their document order, and the negative start sorts first. An ftp address
    // is kept as a link but not as an image.
    const std::vector<Chapter> expected = {
        {-5000, "A & B", std::nullopt, std::nullopt},
        {0, "", "ftp://h/notes.txt", std::nullopt},
        {0, "second at zero", std::nullopt, "https://h/a.png"},
        {62500, "Intro", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(items[0].chapters, expected);
}

// Catches titles keeping line breaks, doubled lines or runs of blanks.
TEST(CollapseWhitespaceTest, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Empty lines go before neighbours are compared, so the two "Intro" lines merge despite the
    // gap; equal lines further apart both stay. The no-break space counts as a blank. Its literal
    // is split because "b" is a hex digit and would otherwise be read into the escape.
    const Case cases[] = {{"  Intro \n\n Intro\r\n Part   2 ", "Intro Part 2"},
                          {"A\nB\nA", "A B A"},
                          {"", ""},
                          {"a\xc2\xa0\xc2\xa0" "b", "a b"},
                          {"\n\n", ""},
                          {"x\ny\ny\nx", "x y x"}};
    for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

// Catches a wrong mapping of chapters documents and partial results on errors.
TEST(ParseChaptersJsonTest, Documents) {
    // Seconds become milliseconds (61.5 gives 61500), the chapters are sorted by start, and an
    // empty url becomes none.
    auto ok = parse_chapters_json(R"( {"version":"1.2","chapters":[
        {"startTime": 61.5, "title": "B"},
        {"startTime": 0, "title": "A", "img": "https://h/a.jpg", "url": ""}]} )");
    ASSERT_TRUE(ok) << ok.error();
    const std::vector<Chapter> expected = {{0, "A", std::nullopt, "https://h/a.jpg"}, {61500, "B", std::nullopt, std::nullopt}};
    EXPECT_EQ(*ok, expected);

    auto empty = parse_chapters_json(R"({"version":"1.2"})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // A missing startTime counts as 0, 1e300 is held at the largest int64, and -0.0015 s is -1.5
    // ms, cut towards zero to -1. A null image is accepted, and the order expected below is that
    // after sorting.
    auto mapped = parse_chapters_json(
        R"({"chapters":[{"title":" x \n y "},{"startTime":1e300,"img":null,"url":"u","extra":[1]},{"startTime":-0.0015,"img":"ftp://a"}]})");
    ASSERT_TRUE(mapped) << mapped.error();
    ASSERT_EQ(mapped->size(), 3u);
    EXPECT_EQ((*mapped)[0], (Chapter{-1, "", std::nullopt, std::nullopt}));
    EXPECT_EQ((*mapped)[1], (Chapter{0, "x y", std::nullopt, std::nullopt}));
    EXPECT_EQ((*mapped)[2], (Chapter{INT64_MAX, "", "u", std::nullopt}));

    // One bad chapter, or text after the document, fails the whole parse. A null title is an
    // error, unlike a null image.
    for (const char* bad : {R"({"chapters":[{"title":null}]})", R"({"chapters":[{"startTime":"5"}]})",
                            R"({"chapters":[]} x)", R"([1])", R"({"chapters":[{"title":"a","title":"b"}]})",
                            R"({"chapters":{}})", R"({"chapters":[1]})", R"({"chapters":[{"url":5}]})", ""}) {
        auto r = parse_chapters_json(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_TRUE(r.error().starts_with("Kapitel-JSON ungültig: ")) << r.error();
    }
    // The whole message is compared here, so a change of wording in the cause shows up as well.
    EXPECT_EQ(parse_chapters_json(R"([1])").error(), "Kapitel-JSON ungültig: invalid type: sequence, expected struct Doc");
    EXPECT_EQ(parse_chapters_json(R"({"chapters":[true]})").error(),
              "Kapitel-JSON ungültig: invalid type: boolean `true`, expected struct Raw");
    EXPECT_EQ(parse_chapters_json(R"({"chapters":[{"title":"a","title":"b"}]})").error(),
              "Kapitel-JSON ungültig: duplicate field `title`");
    // Duplicates of ignored keys are ignored.
    EXPECT_TRUE(parse_chapters_json(R"({"v":1,"v":2,"chapters":[{"x":1,"x":2}]})"));
}

}  // namespace
}  // namespace tidelark::feed
