#include "core/sortkey.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace tidelark;
using sortkey::SortKeyError;

namespace {

using Expected = std::variant<std::string, SortKeyError::Kind>;

struct BetweenCase {
    std::optional<std::string> lower;
    std::optional<std::string> upper;
    Expected want;
};

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "absent"; }

// Wrong midpoints, carries, bound handling or argument checks give a different
// key (or no error) for one of these neighbours.
TEST(SortKey, KeyBetweenExamples) {
    const std::string z1024(1024, 'z');
    const BetweenCase cases[] = {
        {std::nullopt, std::nullopt, "V"},
        {"V", std::nullopt, "k"},
        {std::nullopt, "V", "F"},
        {"V", "k", "c"},
        {"V", "W", "VV"},
        {"1", "2", "1V"},
        {std::nullopt, "1", "0V"},
        {"z", std::nullopt, "zV"},
        {"1", "101", "100V"},
        {"Vab", "W", "Vn"},
        {"a", "b", "aV"},
        {"", std::nullopt, "V"},
        {"", "V", "F"},
        {"V", "V", SortKeyError::Kind::OutOfOrder},
        {"W", "V", SortKeyError::Kind::OutOfOrder},
        {"", "", SortKeyError::Kind::OutOfOrder},
        {"V0", std::nullopt, SortKeyError::Kind::NotCanonical},
        {std::nullopt, "k0", SortKeyError::Kind::NotCanonical},
        {"V-", std::nullopt, SortKeyError::Kind::InvalidCharacter},
        {std::nullopt, "\xc3\xa4", SortKeyError::Kind::InvalidCharacter},
        {z1024, std::nullopt, SortKeyError::Kind::TooLong},
        {std::nullopt, "", SortKeyError::Kind::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.lower).substr(0, 20) + " .. " + show(c.upper));
        auto got = sortkey::key_between(view(c.lower), view(c.upper));
        if (const auto* key = std::get_if<std::string>(&c.want)) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ(*got, *key);
            EXPECT_TRUE(sortkey::validate(*got));
            if (c.lower) {
                EXPECT_LT(*c.lower, *got);
            }
            if (c.upper) {
                EXPECT_LT(*got, *c.upper);
            }
        } else {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().kind, std::get<SortKeyError::Kind>(c.want));
        }
    }
}

// An invalid lower key must be reported before an invalid upper key, and both
// before the order check.
TEST(SortKey, ChecksLowerThenUpperThenOrder) {
    auto e = sortkey::key_between(std::string_view("b0"), std::string_view("a-"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), SortKeyError::not_canonical("b0"));
    e = sortkey::key_between(std::string_view("b"), std::string_view("a-"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), SortKeyError::invalid_character("a-"));
}

// The error texts are shown to the user after "Sortierschlüssel: "; quoting and
// escaping must match.
TEST(SortKey, ErrorTexts) {
    EXPECT_EQ(SortKeyError::not_canonical("V0").message(), "sort key \"V0\" ends in '0', which is not a canonical key");
    EXPECT_EQ(SortKeyError::invalid_character("a\"b\\c\nd\x1b").message(),
              "sort key \"a\\\"b\\\\c\\nd\\u{1b}\" contains a character outside the alphabet");
    EXPECT_EQ(SortKeyError::out_of_order("W", "V").message(), "sort keys are not in order: \"W\" is not below \"V\"");
    EXPECT_EQ(SortKeyError::too_long().message(), "sort key would exceed 1024 characters");
    EXPECT_EQ(sortkey::quote("\xc3\xa4\xff"), "\"\xc3\xa4\\xff\"");
}

// The salt characters: low byte first (mod 62), high byte second (1 + mod 61,
// never "0"), and the limit applies to the salted key too.
TEST(SortKey, SaltedKeys) {
    EXPECT_EQ(sortkey::salted_key_between(std::nullopt, std::nullopt, 0), "V01");
    EXPECT_EQ(sortkey::salted_key_between(std::nullopt, std::nullopt, 0xFFFF), "V7C");  // 255%62=7, 1+255%61=12
    EXPECT_EQ(sortkey::salted_key_between(std::string_view("V"), std::string_view("W"), 61 | (60 << 8)), "VVzz");
    const std::string z1022(1022, 'z');
    auto just_fits = sortkey::key_between(std::string_view(z1022), std::nullopt);
    ASSERT_TRUE(just_fits);
    EXPECT_EQ(just_fits->size(), 1023u);
    auto salted = sortkey::salted_key_between(std::string_view(z1022), std::nullopt, 0);
    ASSERT_FALSE(salted);
    EXPECT_EQ(salted.error().kind, SortKeyError::Kind::TooLong);
}

// FNV-1a and SplitMix64 against their published vectors, and the byte swap of
// the entry salt: a different constant, shift or byte order changes these.
TEST(SortKey, SaltFunctions) {
    EXPECT_EQ(sortkey::fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(sortkey::fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(sortkey::fnv1a64("foobar"), 0x85944171f73967e8ull);
    EXPECT_EQ(sortkey::splitmix64_mix(0x9e3779b97f4a7c15ull), 0xe220a8397b1dcdafull);
    // v = mix(0 ^ 1 * gamma) = 0x...cdaf: bits 8..15 = 0xcd (205 % 62 = 19, "J"),
    // bits 0..7 = 0xaf (1 + 175 % 61 = 54, "s").
    EXPECT_EQ(sortkey::entry_salt(0, 1), 0xAFCD);
    EXPECT_EQ(sortkey::salted_key_between(std::nullopt, std::nullopt, sortkey::entry_salt(0, 1)), "VJs");
    EXPECT_EQ(sortkey::salt_seed("", 0), sortkey::splitmix64_mix(0xcbf29ce484222325ull));
    EXPECT_NE(sortkey::salt_seed("device-a", 5), sortkey::salt_seed("device-b", 5));
    EXPECT_NE(sortkey::salt_seed("device-a", 5), sortkey::salt_seed("device-a", 6));
}

// Spaced-out keys: one width for all (one digit up to 61 entries, two from
// 62), ascending with room on both sides and between neighbours, canonical,
// and ending in each entry's salt even where the digits end in "0".
TEST(SortKey, SpreadKeys) {
    EXPECT_EQ(sortkey::spread_salted_keys({0}), (std::vector<std::string>{"V01"}));
    EXPECT_EQ(sortkey::spread_salted_keys({0, 0xFFFF}), (std::vector<std::string>{"K01", "f7C"}));
    for (const std::size_t count : {std::size_t{61}, std::size_t{62}, std::size_t{3843}, std::size_t{3844}}) {
        SCOPED_TRACE(count);
        const std::vector<std::uint16_t> salts(count, 0);
        const auto keys = sortkey::spread_salted_keys(salts);
        ASSERT_EQ(keys.size(), count);
        const std::size_t width = count < 62 ? 1 : count < 3844 ? 2 : 3;
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(keys[i].size(), width + 2) << keys[i];
            EXPECT_TRUE(sortkey::validate(keys[i])) << keys[i];
            if (i > 0) {
                ASSERT_LT(keys[i - 1], keys[i]);
                EXPECT_TRUE(sortkey::key_between(std::string_view(keys[i - 1]), std::string_view(keys[i])));
            }
        }
        EXPECT_TRUE(sortkey::key_between(std::nullopt, std::string_view(keys.front())));
    }
}

}  // namespace
