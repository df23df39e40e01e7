#include "core/description_html.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tidelark {
namespace {

namespace dh = description_html;

DetailPalette light() { return {"#ffffff", "#1a1a1a", "#0b57d0", "#5a5a5a", "", 10.0f, false}; }
DetailPalette dark() { return {"#1f1f1f", "#e8e8e8", "#8ab4f8", "#a8a8a8", "", 10.0f, true}; }

TextBlock para(std::vector<TextSpan> spans) { return {TextBlock::Kind::Paragraph, std::move(spans), 0}; }
TextBlock bullet(std::string s) { return {TextBlock::Kind::Bullet, {TextSpan(std::move(s))}, 0}; }

using tidelark::testing::read_file;

// Compares with a committed document; TIDELARK_UPDATE_GOLDEN=1 rewrites it after a deliberate change.
void expect_golden(const std::string& name, const std::string& doc) {
    const auto path = testing::source_path("core/testdata/" + name);
    if (std::getenv("TIDELARK_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << doc;
    }
    EXPECT_EQ(doc, read_file(path)) << name;
}

DetailPage episode_page() {
    DetailPage p;
    p.lang = "de";
    p.title = "Folge 12 <Sonder> & mehr";
    p.heading = "Folge 12 <Sonder> & mehr";
    p.meta = "01.05.2024 · 1:02:03 · Gespielt";
    p.blocks = text::html_to_blocks(
        "<h1>Themen</h1><p>Heute mit <b>Anna</b> &amp; Ben: <a href=\"https://example.org/a?x=1&amp;y='2'\">"
        "Shownotes</a> und <a href=\"ftp://example.org/f\">FTP</a>.</p><ul><li>eins</li><li>zwei</li></ul>"
        "<h5>Klein</h5><p>Ende</p>");
    p.hints = {"Die Kapitel werden geladen…"};
    p.sections = {{"Kapitel", {"0:00 Intro", "12:30 <Hauptteil>"}}, {"Leer", {}}};
    p.palette = light();
    return p;
}

// Catches any drift of the episode document: structure, escaping, CSP, CSS.
TEST(DescriptionHtmlTest, GoldenEpisodePage) { expect_golden("detail_episode.html", dh::blocks_page(episode_page())); }

// Catches drift of the plain-text page (podcast summary, transcript) in the dark palette.
TEST(DescriptionHtmlTest, GoldenPlainTextPage) {
    auto p = dark();
    p.font_family = "Noto Sans";
    p.font_size_pt = 12.5f;
    expect_golden("detail_plain_text.html",
                  dh::plain_text_page("en", "Transcript", "Transcript: <Episode>",
                                      "Anna: Hallo & willkommen.\n\nBen: Danke.\nZweite Zeile\n\n\n\n  \n\nEnde", p));
}

// Catches colours passed through that could break out of the CSS.
TEST(DescriptionHtmlTest, CssColor) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#abc", "#abc"}, {"#12345678", "#12345678"}, {"#1f1f1fcc", "#1f1f1fcc"}, {"#123456789", "inherit"},
        {"red", "inherit"}, {"", "inherit"}, {"#gg0000", "inherit"}, {"#", "#"}, {"#fff;}body{", "inherit"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(dh::css_color(in), out) << in;
}

// Catches a font size outside the range or written with an exponent or a needless fraction.
TEST(DescriptionHtmlTest, FontSizeAndFamily) {
    const std::vector<std::pair<float, std::string>> cases = {
        {4.0f, "font-size:6pt"}, {60.0f, "font-size:48pt"}, {10.0f, "font-size:10pt"}, {10.5f, "font-size:10.5pt"}};
    for (const auto& [size, want] : cases) {
        auto p = light();
        p.font_size_pt = size;
        EXPECT_NE(dh::document("de", "t", "", p).find(want), std::string::npos) << size;
    }
    auto p = light();
    EXPECT_NE(dh::document("de", "t", "", p).find("font-family:system-ui, sans-serif;"), std::string::npos);
    p.font_family = "A<b&c";
    EXPECT_NE(dh::document("de", "t", "", p).find("font-family:\"A&lt;b&amp;c\", system-ui, sans-serif;"),
              std::string::npos);
}

// Catches a language attribute taken from the argument as it is.
TEST(DescriptionHtmlTest, LangAttribute) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en", "<html lang=\"en\">"}, {"EN", "<html lang=\"de\">"}, {"fr", "<html lang=\"de\">"},
        {"", "<html lang=\"de\">"}, {"\"><script>", "<html lang=\"de\">"}};
    for (const auto& [lang, want] : cases) EXPECT_NE(dh::document(lang, "", "", light()).find(want), std::string::npos);
}

// Catches unsafe links becoming anchors and attribute escaping gaps.
TEST(DescriptionHtmlTest, SafeLinkAndSpans) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://a/", true}, {"HTTP://a/", true}, {"ftp://a/", false}, {"javascript:alert(1)", false},
        {"https://a/ b", false}, {"https://a/\xc2\xa0", false}, {"https://a/\x01", false},
        {"https://a/\xc2\x85", false}, {"https://a/\x7f", false}, {"data:text/html,x", false},
        {"https://" + std::string(2041, 'a'), false}, {"https://" + std::string(2040, 'a'), true}, {"//a/", false}};
    for (const auto& [href, ok] : cases) EXPECT_EQ(dh::safe_link(href).has_value(), ok) << href;

    EXPECT_EQ(dh::render_spans({TextSpan("a<b"), TextLink{"x&y", "https://a/?q=\"1\"&r='2'<>"}, TextSpan("c")}),
              "a&lt;b<a href=\"https://a/?q=&quot;1&quot;&amp;r=&#39;2&#39;&lt;&gt;\">x&amp;y</a>c");
    EXPECT_EQ(dh::render_spans({TextLink{"nur Text", "ftp://a/"}, TextLink{"<i>", "https://a b/"}}), "nur Text&lt;i&gt;");
}

// Catches list runs left open or not split by other blocks.
TEST(DescriptionHtmlTest, BulletRuns) {
    DetailPage p;
    p.heading = "H";
    p.blocks = {bullet("a"), bullet("b"), para({TextSpan("c")}), bullet("d")};
    const auto doc = dh::blocks_page(p);
    EXPECT_NE(doc.find("<h1>H</h1>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p>c</p>\n<ul>\n<li>d</li>\n</ul>\n</main>"),
              std::string::npos)
        << doc;
}

// Catches the meta line dropped when empty, and empty sections rendered with their heading.
TEST(DescriptionHtmlTest, MetaAndEmptySections) {
    DetailPage p;
    p.heading = "H";
    p.meta = "";
    p.sections = {{"Leer", {}}};
    const auto doc = dh::blocks_page(p);
    EXPECT_NE(doc.find("<h1>H</h1>\n<p class=\"meta\"></p>\n</main>"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("Leer"), std::string::npos);
}

// Catches the block cap missing, or a capped list left unclosed.
TEST(DescriptionHtmlTest, BlockCap) {
    DetailPage p;
    p.heading = "H";
    for (int i = 0; i < 6000; ++i) p.blocks.push_back(para({TextSpan("x")}));
    auto doc = dh::blocks_page(p);
    std::size_t count = 0;
    for (auto at = doc.find("<p>"); at != std::string::npos; at = doc.find("<p>", at + 1)) ++count;
    EXPECT_EQ(count, 5000u);

    p.blocks[4999] = bullet("last");
    doc = dh::blocks_page(p);
    EXPECT_NE(doc.find("<li>last</li>\n</ul>\n</main>"), std::string::npos);
}

// Catches a document over the size cap, or one cut inside a multi-byte character.
TEST(DescriptionHtmlTest, SizeCapCutsOnCharacterBoundary) {
    std::string text;
    while (text.size() < 600000) text += "ä€😀 ";
    const auto doc = dh::plain_text_page("de", "t", "h", text, light());
    EXPECT_LE(doc.size(), dh::MAX_DOCUMENT_BYTES + 23);
    EXPECT_TRUE(doc.ends_with("\n</main></body></html>\n"));
    const std::string head = doc.substr(0, doc.size() - 23);
    // The kept part ends on a complete UTF-8 character.
    std::size_t k = head.size();
    std::size_t back = 0;
    while (k > 0 && (static_cast<unsigned char>(head[k - 1]) & 0xC0) == 0x80) --k, ++back;
    ASSERT_GT(k, 0u);
    const auto lead = static_cast<unsigned char>(head[k - 1]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(back + 1, len);
}

// Catches plain-text paragraphs split at single line feeds or empty pieces kept.
TEST(DescriptionHtmlTest, PlainTextParagraphs) {
    EXPECT_NE(dh::plain_text_page("de", "t", "h", "a\n\n\n\nb", light()).find("<h1>h</h1>\n<p>a</p>\n<p>b</p>\n</main>"),
              std::string::npos);
    EXPECT_NE(dh::plain_text_page("de", "t", "h", "a\nb", light()).find("<h1>h</h1>\n<p>a\nb</p>\n</main>"),
              std::string::npos);
}

// Catches hostile descriptions producing markup that acts: scripts, handlers, javascript links.
TEST(DescriptionHtmlTest, HostileDescriptionsComeOutInert) {
    const std::vector<std::string> hostile = {
        "<script>alert(1)</script>",
        "<img src=x onerror=alert(1)>",
        "<a href=\"javascript:alert(1)\">klick</a>",
        "<a href=\"JaVaScRiPt:alert(1)\">klick</a>",
        "<a href=\" javascript:alert(1)\">klick</a>",
        "<a href=\"https://ok/\" onclick=\"alert(1)\">ok</a>",
        "<p>offen <b>nie <a href=\"https://x/",
        "<a href=\"https://x/\"><script>alert(1)</script></a>",
        "&lt;script&gt;alert(1)&lt;/script&gt;",
        "<iframe src=\"https://evil/\"></iframe><link rel=stylesheet href=https://evil/x.css>",
        "<style>body{background:url(https://evil/)}</style>",
        std::string(1 << 20, 'y'),
    };
    for (const auto& h : hostile) {
        DetailPage p;
        p.heading = "H";
        p.blocks = text::html_to_blocks(h);
        const auto doc = dh::blocks_page(p);
        const std::string body = doc.substr(doc.find("<main>"));
        EXPECT_EQ(body.find("<script"), std::string::npos) << h;
        EXPECT_EQ(body.find("<img"), std::string::npos) << h;
        EXPECT_EQ(body.find("<iframe"), std::string::npos) << h;
        EXPECT_EQ(body.find("<link"), std::string::npos) << h;
        EXPECT_EQ(body.find("<style"), std::string::npos) << h;
        // Only the page's own elements appear as markup; everything from the description is text.
        for (auto at = body.find('<'); at != std::string::npos; at = body.find('<', at + 1)) {
            static const std::vector<std::string> allowed = {
                "<main>", "</main>", "<h1>", "</h1>", "<h2>", "</h2>", "<h3>", "</h3>", "<h4>", "</h4>", "<h5>",
                "</h5>", "<h6>", "</h6>", "<p>", "</p>", "<ul>", "</ul>", "<li>", "</li>", "<a href=\"", "</a>",
                "</body>", "</html>", "</main></body></html>"};
            bool ok = false;
            for (const auto& a : allowed) ok = ok || body.compare(at, a.size(), a) == 0;
            EXPECT_TRUE(ok) << h.substr(0, 80) << ": " << body.substr(at, 40);
        }
        EXPECT_EQ(body.find("javascript:alert(1)\""), std::string::npos) << h;
        EXPECT_EQ(body.find("onclick=\""), std::string::npos) << h;
        EXPECT_LE(doc.size(), dh::MAX_DOCUMENT_BYTES + 23);
        // Every anchor the page holds points to http or https.
        for (auto at = body.find("<a "); at != std::string::npos; at = body.find("<a ", at + 1)) {
            EXPECT_TRUE(body.compare(at, 17, "<a href=\"https://") == 0 || body.compare(at, 16, "<a href=\"http://") == 0)
                << body.substr(at, 40);
        }
    }
}

}  // namespace
}  // namespace tidelark
