#include "app/ui/views/spent_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using tidelark::ui::SpentRows;

namespace {

// Every row comes out as it went in, whatever the moves of the block, and
// the block shrinks as the rows are taken: it holds no more than a third
// more than the rows left, or the rows left and fewer than a thousand spent
// ones, and none after the last.
TEST(SpentRows, GivesEachRowOnceAndLetsGoOfTheSpentOnes) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{999}, std::size_t{1000}, std::size_t{1001},
                                    std::size_t{4097}, std::size_t{101'300}}) {
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < count; ++i) rows.push_back("row number " + std::to_string(i) + " of the inbox");
        int released = 0;
        SpentRows<std::string> spent(rows, [&] { ++released; });
        ASSERT_EQ(spent.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(spent.take(i), rows[i]) << count << " rows, row " << i;
            const std::size_t left = count - i - 1;
            ASSERT_LE(spent.held(), std::max(left + left / 3 + 1, left + SpentRows<std::string>::SMALLEST_MOVE))
                << count << " rows, after row " << i;
        }
        EXPECT_EQ(spent.held(), 0u) << count;
        EXPECT_GE(released, 1) << count;
        // A quarter at a time: a few moves, not one per row.
        EXPECT_LE(released, 40) << count;
    }
}

}  // namespace
