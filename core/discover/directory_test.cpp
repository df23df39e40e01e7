#include "core/discover/directory.h"

#include <gtest/gtest.h>

#include "core/discover/categories.h"

namespace tidelark::discover {
namespace {

using std::nullopt;
using std::optional;
using std::string_view;

// Catches a query key out of place, a value trimmed that must not be (or the
// reverse), and encoding that is not byte for byte.
TEST(DirectoryPaths, RequestsAsATable) {
    struct Case {
        const char* name;
        optional<std::string> path;
        optional<std::string> expected;
    };
    const Case cases[] = {
        {"recent de", recent_path("de"), "/v1/discover/recent?lang=de"},
        {"recent with empty language", recent_path(""), "/v1/discover/recent?lang="},
        {"recent language not trimmed", recent_path(" en"), "/v1/discover/recent?lang=%20en"},
        {"trending without category", trending_path("en", nullopt), "/v1/discover/trending?lang=en"},
        {"trending with blank category", trending_path("en", string_view("   ")), "/v1/discover/trending?lang=en"},
        {"trending category trimmed", trending_path("en", string_view(" 55 ")),
         "/v1/discover/trending?lang=en&cat=55"},
        {"trending category encoded", trending_path("de", string_view("a&b")),
         "/v1/discover/trending?lang=de&cat=a%26b"},
        {"similar by id", similar_path(string_view("abc"), string_view("https://x/f")),
         "/v1/discover/similar?feed_id=abc"},
        {"similar blank id falls to address", similar_path(string_view("  "), string_view("a b/c")),
         "/v1/discover/similar?feed_url=a%20b%2Fc"},
        {"similar address untrimmed", similar_path(nullopt, string_view(" u ")),
         "/v1/discover/similar?feed_url=%20u%20"},
        {"similar empty address still sent", similar_path(nullopt, string_view("")),
         "/v1/discover/similar?feed_url="},
        {"similar with neither", similar_path(nullopt, nullopt), nullopt},
        {"similar blank id, no address", similar_path(string_view(" "), nullopt), nullopt},
        {"search trimmed and encoded", search_path(" K\xC3\xA4se "), "/v1/discover/search?q=K%C3%A4se"},
        {"search keeps -._~", search_path("a-b.c_d~e"), "/v1/discover/search?q=a-b.c_d~e"},
        {"search blank", search_path(" \t\xE2\x80\x83"), nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.path, c.expected) << c.name;
}

// Catches ordering by the server's order, a category outside the table let
// through, a duplicate id taken twice, or ids compared after trimming.
TEST(DirectoryCategories, OrderFollowsTheTable) {
    using List = std::vector<DirectoryCategory>;
    struct Case {
        const char* name;
        List input;
        List expected;
    };
    const Case cases[] = {
        {"table order, unknown left out", {{"9", "n9"}, {"55", "n55"}, {"1", "n1"}, {"29", "n29"}},
         {{"55", "n55"}, {"9", "n9"}, {"29", "n29"}}},
        {"first of two with one id", {{"77", "A"}, {"77", "B"}}, {{"77", "A"}}},
        {"ids byte for byte", {{" 55", "x"}, {"55 ", "y"}}, {}},
        {"nothing from the table", {{"1", "a"}}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(order_categories(c.input), c.expected) << c.name;

    List all;
    for (int i = 200; i > 0; --i) all.push_back({std::to_string(i), "n"});
    const List ordered = order_categories(all);
    ASSERT_EQ(ordered.size(), DIRECTORY_CATEGORY_ORDER.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) EXPECT_EQ(ordered[i].id, DIRECTORY_CATEGORY_ORDER[i]);
}

}  // namespace
}  // namespace tidelark::discover
