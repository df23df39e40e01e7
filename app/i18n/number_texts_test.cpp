#include "app/i18n/number_texts.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tidelark::i18n {
namespace {

// Catches an off-by-one at the hour and day steps, and a negative elapsed
// time (a clock set back) worded as hours.
TEST(RelativeTime, StepsAtTheFullHourAndDay) {
    struct Case {
        std::int64_t secs;
        const char* german;
        const char* english;
    };
    const Case cases[] = {
        {-5, "gerade eben", "just now"},          {0, "gerade eben", "just now"},
        {3599, "gerade eben", "just now"},        {3600, "vor 1 Stunden", "1 hours ago"},
        {86399, "vor 23 Stunden", "23 hours ago"}, {86400, "vor 1 Tagen", "1 days ago"},
        {200000, "vor 2 Tagen", "2 days ago"},     {INT64_MAX, "vor 106751991167300 Tagen", "106751991167300 days ago"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relative_time(0, c.secs), c.german) << c.secs;
        EXPECT_EQ(relative_time(1, c.secs), c.english) << c.secs;
    }
}

// Catches binary units, rounding the wrong way at 9.999 and 999.5, a unit
// step after rounding, and the decimal point in German.
TEST(SizeText, RoundsAsItSaysInBothLanguages) {
    constexpr std::uint64_t TB = 1'000'000'000'000ULL;
    struct Case {
        std::uint64_t bytes;
        const char* german;
        const char* english;
    };
    const Case cases[] = {
        {0, "0 B", "0 B"},
        {999, "999 B", "999 B"},
        {1000, "1,0 kB", "1.0 kB"},
        {1250, "1,2 kB", "1.2 kB"},
        {1750, "1,8 kB", "1.8 kB"},
        {9999, "10,0 kB", "10.0 kB"},
        {10000, "10 kB", "10 kB"},
        {10500, "11 kB", "11 kB"},
        {999'499, "999 kB", "999 kB"},
        {999'500, "1000 kB", "1000 kB"},
        {1'000'000, "1,0 MB", "1.0 MB"},
        {1'500'000'000, "1,5 GB", "1.5 GB"},
        {1500 * TB, "1500 TB", "1500 TB"},
        {UINT64_MAX, "18446744 TB", "18446744 TB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(size_text(c.bytes, 0), c.german) << c.bytes;
        EXPECT_EQ(size_text(c.bytes, 1), c.english) << c.bytes;
    }
}

// Catches rounding up of partial seconds, "0 s" at a whole minute, and
// negative lengths shown as times.
TEST(SkipLabel, WordsSecondsAndMinutes) {
    struct Case {
        std::int64_t ms;
        const char* german;
        const char* english;
    };
    const Case cases[] = {
        {-1000, "aus", "off"},   {0, "aus", "off"},         {999, "0 s", "0 s"},
        {1000, "1 s", "1 s"},    {59999, "59 s", "59 s"},    {60000, "1 min", "1 min"},
        {61000, "1 min 1 s", "1 min 1 s"}, {600000, "10 min", "10 min"}, {3'599'999, "59 min 59 s", "59 min 59 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skip_label(0, c.ms), c.german) << c.ms;
        EXPECT_EQ(skip_label(1, c.ms), c.english) << c.ms;
    }
}

}  // namespace
}  // namespace tidelark::i18n
