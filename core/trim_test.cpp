#include "core/trim.h"

#include <gtest/gtest.h>

using namespace tidelark;

namespace {

// Unicode white space goes at both ends, inner blanks and broken bytes stay.
TEST(TrimTest, Table) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"  alice\t\n", "alice"},
        {"\u00a0\u3000alice bob\u2029", "alice bob"},
        {"\u200balice", "\u200balice"},  // zero-width space is not white space
        {"   ", ""},
        {"", ""},
        {"\xff \xfe", "\xff \xfe"},   // invalid UTF-8 is content
        {"k\xc3", "k\xc3"},           // a cut sequence at the end stays
        {"caf\u00e9 ", "caf\u00e9"},  // a multi-byte letter at the end stays
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(trim_white_space(text), expected) << text;
}

}  // namespace
