#include "app/ui/views/spent_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tidelark::ui::SpentRows;

namespace {

// Every row comes out as it went in, across the blocks, and
// what is held shrinks as the rows are taken: no more than the rows left and
// one block's spent ones, none after the last.
TEST(SpentRows, GivesEachRowOnceAndLetsGoOfTheSpentOnes) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                                    std::size_t{101'300}}) {
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < count; ++i) rows.push_back("row number " + std::to_string(i) + " of the inbox");
        int released = 0;
        SpentRows<std::string> spent(rows, [&] { ++released; });
        ASSERT_EQ(spent.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(spent.take(i), rows[i]) << count << " rows, row " << i;
            const std::size_t left = count - i - 1;
            ASSERT_LE(spent.held(), left + SpentRows<std::string>::BLOCK)
                << count << " rows, after row " << i;
        }
        EXPECT_EQ(spent.held(), 0u) << count;
        EXPECT_GE(released, 1) << count;
        // Now and then, not once per row.
        EXPECT_LE(released, 10) << count;
    }
}

}  // namespace
