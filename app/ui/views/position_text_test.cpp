// The position row's texts: what the label shows and the slider's name says.

#include "app/ui/views/position_text.h"

#include <gtest/gtest.h>

namespace tidelark::ui {
namespace {

// Minutes and seconds below an hour, hours from the hour on; the fraction of
// a second is dropped, never carried.
TEST(TimeTextTest, Forms) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "0:00"},          {0, "0:00"},          {999, "0:00"},         {61'000, "1:01"},
        {3'599'999, "59:59"},  {3'600'000, "1:00:00"}, {3'723'000, "1:02:03"}, {36'000'000, "10:00:00"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(time_text(ms), text) << ms;
}

// The position against the player's duration, the stored one as fallback, the
// position alone without either, the placeholder without player or episode.
TEST(PositionTextTest, DurationSourcesAndPlaceholder) {
    PlaybackPosition p{true, true, 44'100 * 754, 44'100, 3'723'000, 0};
    EXPECT_EQ(position_text(p), "12:34 / 1:02:03");
    p.player_duration_ms = 0;
    p.episode_duration_ms = 60'000;
    EXPECT_EQ(position_text(p), "12:34 / 1:00");
    p.episode_duration_ms = 0;
    EXPECT_EQ(position_text(p), "12:34");
    p.sample_rate = 0;  // counts as 1: frames are milliseconds times 1000
    p.position_frames = 3;
    EXPECT_EQ(position_text(p), "0:03");
    EXPECT_EQ(position_text({false, true, 0, 44'100, 0, 1000}), NO_POSITION_TEXT);
    EXPECT_EQ(position_text({true, false, 0, 44'100, 1000, 0}), NO_POSITION_TEXT);
    EXPECT_EQ(std::string(NO_POSITION_TEXT), "–:–– / –:––");
}

// The slider follows the player's duration, else the stored one, else 0; its
// value is 0 without a player.
TEST(PositionTextTest, SliderRangeAndValue) {
    EXPECT_EQ(slider_max_secs({true, true, 0, 48'000, 90'500, 10'000}), 90u);
    EXPECT_EQ(slider_max_secs({true, true, 0, 48'000, 0, 10'999}), 10u);
    EXPECT_EQ(slider_max_secs({false, true, 0, 48'000, 0, 20'000}), 20u);
    EXPECT_EQ(slider_max_secs({false, true, 0, 48'000, 0, -20'000}), 0u);
    EXPECT_EQ(slider_max_secs({false, false, 0, 48'000, 0, 0}), 0u);
    EXPECT_EQ(slider_value_secs({true, true, 48'000 * 61, 48'000, 0, 0}), 61);
    EXPECT_EQ(slider_value_secs({false, true, 48'000 * 61, 48'000, 0, 0}), 0);
}

TEST(PositionTextTest, BufferingText) {
    EXPECT_EQ(buffering_text("Buffering…", 3), "Buffering… (3 s)");
    EXPECT_EQ(buffering_text("Puffern…", -2), "Puffern… (0 s)");
}

}  // namespace
}  // namespace tidelark::ui
