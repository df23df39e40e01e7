#include "feed/html_entities.h"

#include <gtest/gtest.h>

using tidelark::html_entities::lookup;

// The table must be sorted for the binary search; a mis-sorted table would lose names.
TEST(HtmlEntitiesTest, KnownAndUnknownNames) {
    EXPECT_EQ(lookup("nbsp;"), "\xc2\xa0");
    EXPECT_EQ(lookup("amp"), "&");  // legacy form without ";"
    EXPECT_EQ(lookup("Auml;"), "\xc3\x84");
    EXPECT_EQ(lookup("zwnj;"), "\xe2\x80\x8c");
    EXPECT_EQ(lookup("AElig;"), "\xc3\x86");
    EXPECT_FALSE(lookup("nbs;"));
    EXPECT_FALSE(lookup(""));
}
