// Row texts carry what a screen reader speaks, so every word and mark counts.

#include "app/ui/views/row_text.h"

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"


namespace tidelark::ui {
namespace {

const RowWords ENGLISH{"{p} % listened", "In queue", "Playing"};

Episode episode(std::string title) {
    Episode e;
    e.id = 1;
    e.podcast_id = 1;
    e.title = std::move(title);
    return e;
}

// The full row of the example: every part present, in the exact order.
TEST(EpisodeRowTextTest, FullRowHasEveryPartInOrder) {
    Episode e = episode("T");
    e.is_favorite = true;
    e.downloaded = true;
    e.play_count = 2;
    e.duration = 1000;
    e.last_position = 429;
    e.published = "2024-05-03T10:00:00Z";
    EXPECT_EQ(episode_row_text(ENGLISH, e, "P", true, false),
              "○ ⭐ T — P 💾 (▶2) (42 % listened) (03.05.2024) — In queue");
    EXPECT_EQ(episode_row_text(ENGLISH, e, std::nullopt, true, true),
              "○ ⭐ T 💾 (▶2) (42 % listened) (03.05.2024) — In queue — Playing");
}

// The translated words come from the table in the UI language.
TEST(EpisodeRowTextTest, WordsComeFromTheTranslationTable) {
    Episode e = episode("T");
    e.duration = 100;
    e.last_position = 50;
    const std::string english = episode_row_text(i18n::ENGLISH, e, std::nullopt, true, true);
    EXPECT_NE(english.find(i18n::tr(i18n::ENGLISH, "a11y.queued")), std::string::npos) << english;
    EXPECT_NE(english.find(i18n::tr(i18n::ENGLISH, "a11y.playing")), std::string::npos) << english;
    EXPECT_NE(english.find("50"), std::string::npos) << english;
    EXPECT_NE(english, episode_row_text(i18n::GERMAN, e, std::nullopt, true, true));
}

// Progress: hidden without duration or position or when played, clamped at
// 100 when the position lies beyond the end, truncated toward zero.
TEST(EpisodeRowTextTest, ProgressRules) {
    struct Case {
        std::int64_t duration, position;
        bool played;
        std::optional<int> percent;
    };
    const Case cases[] = {
        {0, 500, false, std::nullopt},  {1000, 0, false, std::nullopt}, {1000, 500, true, std::nullopt},
        {1000, 5000, false, 100},       {1000, 999, false, 99},         {3, 1, false, 33},
        {-5, 3, false, std::nullopt},   {1000, -3, false, std::nullopt},
    };
    for (const Case& c : cases) {
        Episode e = episode("T");
        e.duration = c.duration;
        e.last_position = c.position;
        e.is_played = c.played;
        EXPECT_EQ(progress_percent(e), c.percent) << c.duration << " " << c.position << " " << c.played;
    }
    Episode beyond = episode("T");
    beyond.duration = 10;
    beyond.last_position = 20;
    EXPECT_EQ(episode_row_text(ENGLISH, beyond, std::nullopt, false, false), "○ T (100 % listened)");
}

// A played episode shows the check mark; a blank podcast title adds nothing;
// a padded one is trimmed; an unreadable date is left out.
TEST(EpisodeRowTextTest, MarksBlankTitleAndDate) {
    Episode e = episode("Ep");
    e.is_played = true;
    e.published = "not a date";
    EXPECT_EQ(episode_row_text(ENGLISH, e, "   \t", false, false), "✓ Ep");
    EXPECT_EQ(episode_row_text(ENGLISH, e, "  Pod ", false, false), "✓ Ep — Pod");
    EXPECT_EQ(episode_row_text(ENGLISH, e, "", false, false), "✓ Ep");
}

// The podcast row: title, then the date of its last update when readable.
TEST(PodcastRowTextTest, TitleDateAndCount) {
    Podcast p;
    p.id = 3;
    p.title = "Pod";
    EXPECT_EQ(podcast_row_text(p), "Pod");
    p.last_updated = "2024-01-02T03:04:05Z";
    EXPECT_EQ(podcast_row_text(p), "Pod  (02.01.2024)");
    EXPECT_EQ(podcast_item_text(p, 12), "Pod  (02.01.2024) [12]");
    p.last_updated = "garbage";
    EXPECT_EQ(podcast_item_text(p, 0), "Pod [0]");
}

}  // namespace
}  // namespace tidelark::ui
