#include "core/settings/language.h"

#include <gtest/gtest.h>

using namespace tidelark;

namespace {

// Only "de" and "en" name a language, whatever the case of ASCII letters and
// the white space around them.
TEST(ParseLanguageTest, Table) {
    const std::pair<const char*, std::optional<Language>> cases[] = {
        {"de", Language::German},
        {"DE", Language::German},
        {" en\t", Language::English},
        {"\u00a0En\u2003", Language::English},  // Unicode white space is trimmed too
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"system", std::nullopt},
        {"de-DE", std::nullopt},
        {"pt", std::nullopt},
        {"d e", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(settings::parse_language(text), expected) << text;
}

}  // namespace
