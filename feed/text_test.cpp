/*
 * Passes small inputs to the text functions and compares complete results, so an extra span, a
 * lost blank or a wrong level fails a case. Several tests walk a table of inputs and expected
 * outputs and name the failing input in the message; short builder functions keep the expected
 * blocks readable. Two tests use inputs of a megabyte or more to watch for repeated scanning. The
 * tests share no state and can run in any order.
 */
#include "feed/text.h"

#include <chrono>

#include <gtest/gtest.h>

namespace tidelark {
namespace {

using Kind = TextBlock::Kind;

// The level is 0 here because block equality compares it too: a paragraph carrying a heading's
// level would not match.
TextBlock para(std::vector<TextSpan> spans) { return {Kind::Paragraph, std::move(spans), 0}; }
TextBlock bullet(std::vector<TextSpan> spans) { return {Kind::Bullet, std::move(spans), 0}; }
TextBlock heading(std::vector<TextSpan> spans, std::uint8_t level) { return {Kind::Heading, std::move(spans), level}; }
TextSpan t(std::string s) { return TextSpan(std::move(s)); }
TextSpan link(std::string text, std::string href) { return TextLink{std::move(text), std::move(href)}; }

// Catches tag stripping before/after decoding in the wrong order, and white space left in runs.
TEST(TextTest, PlainText) {
    // In "1 < 2 und 3 > 2" the "<" opens a tag that runs to the next ">", which leaves "1 " and "
    // 2" and, once collapsed, "1 2". A ">" inside a quoted attribute does not end the tag. Script
    // and style go with their content and leave no blank behind, hence "ab c".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<p>Tom &amp; Jerry</p>\n<p>und mehr</p>", "Tom & Jerry und mehr"},
        {"a &lt;b&gt; c", "a <b> c"},
        {"1 < 2 und 3 > 2", "1 2"},
        {"  a\xc2\xa0\xe2\x80\x83 b\t\n", "a b"},
        {"", ""},
        {"<b title=\"x>alert(1)\">data link</b>", "data link"},
        {"a<script>alert('<b>')</script>b <STYLE media=x>p{}</STYLE > c", "ab c"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::plain_text(in), out) << in;
}

// Catches double decoding, over-long names, invalid code points turned into bytes.
TEST(TextTest, DecodeEntities) {
    // A refused reference stays as written instead of vanishing. 0xD800 is a surrogate and
    // 0x110000 is one past the last code point; 4294967296 is 2^32, which would wrap to 0 in 32
    // bits. "&amp;lt;" must stop at "&lt;", since the result of one decoding is not read again.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&#x41;", "A"},
        {"&#X41;", "A"},
        {"&#65;", "A"},
        {"&#+65;", "A"},
        {"&#;", "&#;"},
        {"&#+;", "&#+;"},
        {"&#-5;", "&#-5;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#4294967296;", "&#4294967296;"},
        {"&amp", "&amp"},
        {"&#1234567890;", "&#1234567890;"},
        {"&nbsp;", " "},
        {"&amp;lt;", "&lt;"},
        {"&;", "&;"},
        {"&auml;&Ouml;&szlig;&hellip;&bdquo;&raquo;", "ä\xc3\x96ß…„»"},
        {"&eacute;", "é"},
        {"&unknown; & x", "&unknown; & x"},
        {"a&&amp;b", "a&&b"},
        {"kein Verweis", "kein Verweis"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::decode_entities(in), out) << in;
}

// Catches wrong block kinds, heading levels, link capture and white-space joins.
TEST(TextTest, HtmlToBlocks) {
    struct Case {
        std::string html;
        std::vector<TextBlock> blocks;
    };
    // White space collapses within a stretch of text but not across an inline tag, so "a <b> b"
    // keeps both blanks. Heading levels are read as numbers: "h01" is level 1, while "h7" is out
    // of range and gives a paragraph. A link without its closing tag shows its href as text, and
    // the words after it stay ordinary text. An unclosed quote must not swallow the rest, so
    // "Text" survives after title="offen>.
    const std::vector<Case> cases = {
        {"<h2>Titel</h2><p>Ein <b>fetter</b> Satz</p><ul><li>eins</li><li>zwei</li></ul>",
         {heading({t("Titel")}, 2), para({t("Ein fetter Satz")}), bullet({t("eins")}), bullet({t("zwei")})}},
        {"  viel   Text\n ohne Tags ", {para({t("viel Text ohne Tags")})}},
        {"a <b> b", {para({t("a  b")})}},
        {"", {}},
        {"<p></p>", {}},
        {"a<br>b", {para({t("a")}), para({t("b")})}},
        {"<p>a<li>b</p>", {para({t("a")}), bullet({t("b")})}},
        {"<H3>X</H3>", {heading({t("X")}, 3)}},
        {"<h01>X</h01>", {heading({t("X")}, 1)}},
        {"<h7>X</h7>", {para({t("X")})}},
        {"a<hr>b", {para({t("a")}), para({t("b")})}},
        {"<script>var a=1;</script>", {}},
        {"<p>vor<SCRIPT type=\"x\">if (a </p> b) {}</Script >nach</p>", {para({t("vornach")})}},
        {"<style>p{color:red}</style>Text<script>nie geschlossen", {para({t("Text")})}},
        {"<scripts>x</scripts>", {para({t("x")})}},
        {"<a href=\"https://x/\" title=\"a>alert(1)\">data link</a>", {para({link("data link", "https://x/")})}},
        {"<img alt='1 > 2'>Bild", {para({t("Bild")})}},
        {"<p title=\"offen>Text", {para({t("Text")})}},
        {"<a href=\"javascript:alert(1)\">klick</a>", {para({t("klick")})}},
        {"<a href=\"JavaScript:alert(1)\">klick</a>", {para({link("klick", "JavaScript:alert(1)")})}},
        {"vor <a href=https://x.example/>rest <b>fett", {para({t("vor "), link("https://x.example/", "https://x.example/"), t("rest fett")})}},
        {"<a href='https://x.example/?a=1&amp;b=2'>Q</a>", {para({link("Q", "https://x.example/?a=1&b=2")})}},
        {"<A HREF = \" https://x/ \">Ein <i>Link</i></A> danach", {para({link("Ein Link", "https://x/"), t(" danach")})}},
        {"<a data-href=\"x\">y</a>", {para({t("y")})}},
        {"<a href=\"https://x/\"></a>", {para({link("https://x/", "https://x/")})}},
        {"x < y", {para({t("x")})}},
        {"<li>a</li><li></li><p>b", {bullet({t("a")}), para({t("b")})}},
        {"&lt;p&gt; bleibt", {para({t("<p> bleibt")})}},
    };
    for (const auto& c : cases) EXPECT_EQ(text::html_to_blocks(c.html), c.blocks) << c.html;
}

// Catches hostile markup surviving as anything but inert text or refused links.
TEST(TextTest, HostileDescriptionsStayText) {
    // The input ends inside an opening tag, so the reader must also cope with running out of text
    // in the middle of an attribute.
    const auto blocks = text::html_to_blocks(
        "<img src=x onerror=alert(1)><a href=\"javascript:evil()\">a</a><iframe src=\"https://e/\"></iframe>"
        "<p onclick=\"x()\">p</p><style>body{}</style><a href=");
    for (const auto& b : blocks) {
        for (const auto& s : b.spans) {
            if (const auto* l = std::get_if<TextLink>(&s)) {
                EXPECT_FALSE(l->href.starts_with("javascript:"));
            }
        }
    }
    // A megabyte of text without tags is one paragraph, read in one pass.
    const std::string big(1 << 20, 'x');
    const auto one = text::html_to_blocks(big);
    // ASSERT leaves the test on failure, because the next line reads one[0], which an empty result
    // does not have.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(std::get<std::string>(one[0].spans[0]).size(), big.size());
}

// Catches a scan per unclosed link or per link (quadratic time on a hostile description).
TEST(TextTest, ManyLinksStayLinear) {
    // Each repeat is 21 bytes, so two megabytes hold nearly 100,000 open links; searching the
    // remaining text for "</a>" at each one would be quadratic.
    std::string unclosed, closed;
    while (unclosed.size() < (2u << 20)) unclosed += "<a href=https://x/>t ";
    // The counter makes every href different, so none is dropped as a repeat and the lookup for
    // duplicates grows to its full size. About 36,500 links fit in the megabyte, which is why more
    // than 30,000 are expected below.
    for (int i = 0; closed.size() < (1u << 20); ++i) closed += "<a href=https://x/" + std::to_string(i) + ">t</a>";
    const auto start = std::chrono::steady_clock::now();
    const auto blocks = text::html_to_blocks(unclosed);
    const auto links = text::description_links(closed);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(blocks.size(), 1u);
    EXPECT_GT(links.size(), 30000u);
    EXPECT_LT(took, std::chrono::seconds(3));
}

// Catches repeats of an href, or the later text winning.
TEST(TextTest, DescriptionLinksDeduplicateByHref) {
    const auto links = text::description_links(
        "<a href=\"https://a/\">erst</a> <a href=\"https://b/\">b</a> <a href=\"https://a/\">zweit</a>");
    // The third link repeats the first href and is dropped, and the rest keep their source order.
    const std::vector<TextLink> expect = {{"erst", "https://a/"}, {"b", "https://b/"}};
    EXPECT_EQ(links, expect);
}

// Catches unsafe file names: separators, control characters, names climbing out of the folder.
TEST(TextTest, SanitizeFileName) {
    // With "ä" as two bytes, this is 1 + 200 = 201 bytes. A cut at 200 would split the last
    // letter, so the expected name stops at 1 + 99 * 2 = 199.
    std::string a_umlauts = "a";
    for (int i = 0; i < 100; ++i) a_umlauts += "ä";
    std::string a_99 = "a";
    for (int i = 0; i < 99; ++i) a_99 += "ä";
    std::string e300, e100;
    for (int i = 0; i < 300; ++i) e300 += "é";
    for (int i = 0; i < 100; ++i) e100 += "é";
    // Ends are trimmed before control characters are replaced, or "\n Titel\t\n" would gain
    // underscores. Trailing dots and blanks go together, as "Folge. ." shows, while leading dots
    // stay once the slash is replaced. The null case needs an explicit length, and "a\x01" "b" is
    // split because \x01b would be read as a single escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b:c?", "a_b_c_"},
        {"  . .  ", "unbenannt"},
        {"Folge 1.", "Folge 1"},
        {"Folge. .", "Folge"},
        {a_umlauts, a_99},
        {"../../x", ".._.._x"},
        {"a/b", "a_b"},
        {std::string("\0", 1), "_"},
        {"a\x01" "b\x7f", "a_b_"},
        {"\n Titel\t\n", "Titel"},
        {".", "unbenannt"},
        {"..", "unbenannt"},
        {"", "unbenannt"},
        {"con", "con"},
        {e300, e100},
        {"\"*<>|\\", "______"},
    };
    for (const auto& [in, out] : cases) {
        const auto name = text::sanitize_file_name(in);
        EXPECT_EQ(name, out) << in;
        EXPECT_LE(name.size(), 200u);
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
}

// Catches dates converted to another zone, wrong pattern order, and garbage accepted.
TEST(TextTest, FormatDisplayDate) {
    // 23:30 at -02:00 is already 2 May in UTC, so the first case fails if the date is converted.
    // With slashes the day is read first, and "12/31/2024" falls back to month first because there
    // is no month 31. 30 February is refused, not rolled over into March.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"2024-05-01T23:30:00-02:00", "01.05.2024"},
        {"2024-05-01T23:30:00Z", "01.05.2024"},
        {"2024-05-01T23:30:00.123+05:30", "01.05.2024"},
        {"Wed, 01 May 2024 10:00:00 +0000", "01.05.2024"},
        {" Sun, 5 Jan 2025 23:59 GMT ", "05.01.2025"},
        {"2024-05-01 08:00", "01.05.2024"},
        {"12/31/2024", "31.12.2024"},
        {"03/04/2024", "03.04.2024"},
        {"5.1.2024", "05.01.2024"},
        {"2024-02-30", std::nullopt},
        {"", std::nullopt},
        {"gestern", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::format_display_date(in), out) << in;
}

// Catches trimming that cuts into a multi-byte character or misses Unicode white space.
TEST(TextTest, TrimWhiteSpace) {
    // U+3000 takes three bytes and U+00A0 two, so trimming has to step over whole characters, and
    // each function leaves the other end alone.
    EXPECT_EQ(text::trim_white_space_start("\xe3\x80\x80 ä \xc2\xa0"), "ä \xc2\xa0");
    EXPECT_EQ(text::trim_white_space_end("\xe3\x80\x80 ä \xc2\xa0"), "\xe3\x80\x80 ä");
    EXPECT_EQ(text::trim_white_space_end("\xe2\x80\x8b"), "\xe2\x80\x8b");  // zero-width space is not white space
    EXPECT_EQ(text::trim_white_space_end("a\xa0"), "a\xa0");  // a lone continuation byte is content
    EXPECT_EQ(text::trim_white_space_start(" \t"), "");
}

}  // namespace
}  // namespace tidelark
