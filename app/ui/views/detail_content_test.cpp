// The detail pane's pages: the chapters section by its rules, the loudness
// hint's number, and the two forms of an episode's page (the document with
// every outside text escaped, and the plain text of the fallback).

#include "app/ui/views/detail_content.h"

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "core/loudness/loudness.h"

namespace tidelark::ui {
namespace {

constexpr std::uint8_t EN = i18n::ENGLISH;

Episode stored_episode() {
    Episode episode;
    episode.id = 7;
    episode.podcast_id = 1;
    episode.title = "Tides";
    return episode;
}

// Catches the hour boundary written as 60:00, a negative start shown as
// negative, and the loading and failure rules in the wrong order.
TEST(DetailContent, ChaptersSectionByTheFirstRuleThatApplies) {
    Episode with_chapters = stored_episode();
    with_chapters.chapters = {{-5, "Intro", {}, {}}, {3'599'999, "Late", {}, {}}, {3'600'000, "Hour", {}, {}}};
    Episode checked = stored_episode();
    checked.chapters_checked_at = 1'700'000'000;
    const Episode never = stored_episode();
    Episode unstored;
    unstored.title = "Preview";
    const std::string failure = "HTTP 404";

    struct Case {
        const char* name;
        const Episode& episode;
        bool loading;
        const std::string* failure;
        std::optional<std::vector<std::string>> items;
    };
    const Case cases[] = {
        {"chapters", with_chapters, true, &failure,
         std::vector<std::string>{"0:00 \u2014 Intro", "59:59 \u2014 Late", "1:00:00 \u2014 Hour"}},
        {"loading beats an older failure", checked, true, &failure, std::vector<std::string>{"Loading chapters…"}},
        {"failure", checked, false, &failure,
         std::vector<std::string>{"Chapters could not be loaded", "HTTP 404", "Try again (Alt+C)"}},
        {"looked for, none", checked, false, nullptr, std::vector<std::string>{"No chapters"}},
        {"never looked for", never, false, nullptr, std::nullopt},
        {"not stored: no job state applies", unstored, true, &failure, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto section = chapters_section(EN, c.episode, c.loading, c.failure);
        ASSERT_EQ(section.has_value(), c.items.has_value()) << c.name;
        if (!section) continue;
        EXPECT_EQ(section->heading, "Chapters") << c.name;
        EXPECT_EQ(section->items, *c.items) << c.name;
    }
}

// Catches rounding or a decimal comma in the German text, and skip spans
// counted from the raw silences.
TEST(DetailContent, MeasuredHintHasOneDecimalAndTheSkipCount) {
    EpisodeAnalysis analysis;
    analysis.loudness_lufs = -16.24f;
    analysis.silences = {{10'000, 14'000}, {60'000, 61'000}};
    const std::size_t skips = loudness::skip_spans(analysis).size();
    EXPECT_EQ(measured_hint(i18n::GERMAN, analysis),
              "Vermessen: -16.2 LUFS, " + std::to_string(skips) + " Sprünge");
}

// The page in both forms: heading, date, blocks, hints and chapters; the
// fallback text leaves link texts out of the paragraphs and lists the links
// once each. Catches outside text reaching the document unescaped.
TEST(DetailContent, EpisodePageInBothForms) {
    Episode episode = stored_episode();
    episode.title = "Tides <script>alert(1)</script>";
    episode.published = "2024-05-03T10:00:00Z";
    episode.description =
        "<p>Waves &amp; <b>wind</b> <a href=\"https://a.example/x\">here</a></p>"
        "<ul><li>one</li></ul><p><a href=\"https://a.example/x\">again</a> "
        "<a href=\"javascript:alert(1)\">bad</a></p>";
    episode.chapters = {{0, "Start <now>", {}, {}}};
    EpisodePageFacts facts;
    facts.hints = {"Transcript available (Ctrl+T)"};
    facts.chapters = chapters_section(EN, episode, false, nullptr);

    const DetailContent page = episode_page(EN, episode, facts, detail_palette(false));

    EXPECT_EQ(page.text,
              "Tides <script>alert(1)</script>\n03.05.2024\n\n"
              "Waves & wind\none\nbad\n\n"
              "Transcript available (Ctrl+T)\n\n"
              "Chapters:\n  0:00 \u2014 Start <now>\n");
    EXPECT_EQ(page.links, std::vector<TextLink>{(TextLink{"here", "https://a.example/x"})})
        << "each link once; a script address is no link";

    EXPECT_EQ(page.html.find("<script>"), std::string::npos);
    EXPECT_NE(page.html.find("<h1>Tides &lt;script&gt;alert(1)&lt;/script&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.html.find("<title>Tides &lt;script&gt;alert(1)&lt;/script&gt; \u2013 Episode description</title>"),
              std::string::npos);
    EXPECT_NE(page.html.find("<a href=\"https://a.example/x\">here</a>"), std::string::npos);
    EXPECT_EQ(page.html.find("javascript:"), std::string::npos) << "an unsafe link is text only";
    EXPECT_NE(page.html.find("Start &lt;now&gt;"), std::string::npos);
    EXPECT_NE(page.html.find("lang=\"en\""), std::string::npos);
    EXPECT_NE(page.html.find("Content-Security-Policy"), std::string::npos);
}

// An episode without a description still has its heading, hints and sections.
TEST(DetailContent, EpisodeWithoutDescription) {
    Episode episode = stored_episode();
    EpisodePageFacts facts;
    facts.hints = {"Not measured yet"};
    const DetailContent page = episode_page(i18n::GERMAN, episode, facts, detail_palette(true));
    EXPECT_EQ(page.text, "Tides\n\n\nNot measured yet\n");
    EXPECT_TRUE(page.links.empty());
    EXPECT_NE(page.html.find("lang=\"de\""), std::string::npos);
    EXPECT_NE(page.html.find("#1f1f1f"), std::string::npos) << "the dark background";
}

TEST(DetailContent, PlainTextPage) {
    const DetailContent page = plain_text_page(EN, "Alpha", "Alpha \u2014 Transcript", "One.\n\nTwo & <three>",
                                               detail_palette(false));
    EXPECT_EQ(page.text, "Alpha \u2014 Transcript\n\nOne.\n\nTwo & <three>");
    EXPECT_TRUE(page.links.empty());
    EXPECT_NE(page.html.find("<title>Alpha \u2013 Episode description</title>"), std::string::npos);
    EXPECT_NE(page.html.find("<p>Two &amp; &lt;three&gt;</p>"), std::string::npos);
}

}  // namespace
}  // namespace tidelark::ui
