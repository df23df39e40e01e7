/*
 * Feeds whole response bodies through the strict parser and then a decoder, so a case may fail in
 * either step and the tests see one combined verdict. Single tests check exact field values, while
 * the tables vary one detail at a time around a valid answer. Each table row names its case, and
 * that name is printed with a failed check.
 */
#include "core/discover/wire.h"

#include <gtest/gtest.h>

#include "core/strict_json.h"

namespace tidelark::discover {
namespace {

// The body as the client reads it: strict JSON, then the record.
template <class Decode>
auto read(std::string_view body, Decode decode) -> decltype(decode(nlohmann::json())) {
    // Repeated keys and text after the value have to be caught here: once parsed, a JSON object no
    // longer shows that a key came twice.
    auto value = strict_json::parse(body);
    // The return type is the decoder's own, so a parse error and a decode error look the same to
    // the tests.
    if (!value) return tl::unexpected(value.error().text);
    return decode(*value);
}
auto read_feed_list(std::string_view body) { return read(body, decode_feed_list); }
auto read_categories(std::string_view body) { return read(body, decode_categories); }

// A full entry, then the same answer with one change must fail or read as given.
constexpr const char* FULL_ENTRY =
    R"({"feed_id":"f1","title":"T","feed_url":"https://a/f.xml","author":"A","description":"D",)"
    R"("image_url":"https://a/i.jpg","language":"de","categories":["News","Talk"],"episode_count":12,)"
    R"("last_published":1700000000,"extra":{"nested":[1,2]}})";

TEST(DirectoryWire, FullEntryKeepsEveryFieldAndSkipsUnknownKeys) {
    // Unknown keys stand at both levels: "next" beside the list and "extra", with nested values,
    // inside the entry.
    const auto read = read_feed_list(std::string(R"({"feeds":[)") + FULL_ENTRY + R"(],"stale":true,"next":null})");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->feeds.size(), 1u);
    const DirectoryFeed& f = read->feeds[0];
    EXPECT_EQ(f.feed_id, "f1");
    EXPECT_EQ(f.title, "T");
    EXPECT_EQ(f.feed_url, "https://a/f.xml");
    EXPECT_EQ(f.author, "A");
    EXPECT_EQ(f.description, "D");
    EXPECT_EQ(f.image_url, "https://a/i.jpg");
    EXPECT_EQ(f.language, "de");
    EXPECT_EQ(f.categories, (std::vector<std::string>{"News", "Talk"}));
    EXPECT_EQ(f.episode_count, 12u);
    EXPECT_EQ(f.last_published, 1700000000);
    EXPECT_TRUE(read->stale);
}

// Catches a reader that lets a bad value through (a partial list, a null
// treated as absent where it must fail) or refuses a value it must accept.
TEST(DirectoryWire, ListAnswersAsATable) {
    // The closing brace is left off on purpose, so a case can append more fields and close the
    // entry itself; a case that adds nothing must append "}".
    const std::string minimal = R"({"feed_id":"x","title":"y","feed_url":"z")";
    struct Case {
        const char* name;
        std::string body;
        bool readable;
        std::size_t feeds = 0;
        bool stale = false;
    };
    // Null is accepted for optional single values but refused for lists, the flag and required
    // texts. The number cases sit on the edges: 4294967295 is the largest 32-bit unsigned value
    // and reads, 4294967296 does not. 9223372036854775808 is 2^63, one past the largest signed
    // 64-bit value, while -5 is accepted because `last_published` is signed.
    const Case cases[] = {
        {"empty object", "{}", true, 0, false},
        {"empty feeds, stale", R"({"feeds":[],"stale":true})", true, 0, true},
        {"white space around", " \n{}\t\r\n", true},
        {"feeds null", R"({"feeds":null})", false},
        {"stale null", R"({"stale":null})", false},
        {"stale as text", R"({"stale":"true"})", false},
        {"feeds twice", R"({"feeds":[],"feeds":[]})", false},
        {"key twice inside an entry", R"({"feeds":[)" + minimal + R"(,"title":"again"}]})", false},
        {"entry without title", R"({"feeds":[{"feed_id":"x","feed_url":"z"}]})", false},
        {"entry with title null", R"({"feeds":[{"feed_id":"x","title":null,"feed_url":"z"}]})", false},
        {"optional nulls", R"({"feeds":[)" + minimal + R"(,"author":null,"episode_count":null,"last_published":null}]})",
         true, 1},
        {"categories null", R"({"feeds":[)" + minimal + R"(,"categories":null}]})", false},
        {"categories with a number", R"({"feeds":[)" + minimal + R"(,"categories":["a",1]}]})", false},
        {"episode_count -1", R"({"feeds":[)" + minimal + R"(,"episode_count":-1}]})", false},
        {"episode_count 2^32", R"({"feeds":[)" + minimal + R"(,"episode_count":4294967296}]})", false},
        {"episode_count max", R"({"feeds":[)" + minimal + R"(,"episode_count":4294967295}]})", true, 1},
        {"episode_count fraction", R"({"feeds":[)" + minimal + R"(,"episode_count":1.5}]})", false},
        {"last_published negative", R"({"feeds":[)" + minimal + R"(,"last_published":-5}]})", true, 1},
        {"last_published past 64 bits", R"({"feeds":[)" + minimal + R"(,"last_published":9223372036854775808}]})",
         false},
        {"one bad entry among good ones", R"({"feeds":[)" + minimal + "}," + minimal + R"(,"title":7}]})", false},
        {"feeds not a list", R"({"feeds":{}})", false},
        {"not JSON", "<html>busy</html>", false},
        {"empty body", "", false},
        {"text after the value", "{} x", false},
        {"array instead of object", "[]", false},
    };
    for (const Case& c : cases) {
        const auto read = read_feed_list(c.body);
        EXPECT_EQ(read.has_value(), c.readable) << c.name;
        // Contents are compared only when the answer was read and should have been; a wrong
        // verdict is already reported above, and reading through a failed result would be invalid.
        if (read && c.readable) {
            EXPECT_EQ(read->feeds.size(), c.feeds) << c.name;
            EXPECT_EQ(read->stale, c.stale) << c.name;
        }
        if (!read) {
            // A refusal must come with a reason, whichever of the two steps refused.
            EXPECT_FALSE(read.error().empty()) << c.name;
        }
    }
}

// Strings are kept exactly: an empty optional text is empty, not none.
TEST(DirectoryWire, StringsAreKeptAsSent) {
    // Required means present and a text, not filled: a single blank as id and an empty title both
    // pass.
    const auto read = read_feed_list(R"({"feeds":[{"feed_id":" ","title":"","feed_url":"u","author":""}]})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->feeds[0].feed_id, " ");
    // Compared with an optional holding "", because an optional without a value would not be equal
    // to it.
    EXPECT_EQ(read->feeds[0].author, std::optional<std::string>(""));
    // Two kinds of absence: a missing list becomes an empty list, a missing number stays without a
    // value.
    EXPECT_TRUE(read->feeds[0].categories.empty());
    EXPECT_FALSE(read->feeds[0].episode_count);
}

TEST(DirectoryWire, CategoryAnswers) {
    struct Case {
        const char* name;
        const char* body;
        bool readable;
        std::vector<DirectoryCategory> categories;
    };
    // In the first case the names run B, A and the ids "9", "55", so sorting by name or by id as
    // text would swap the entries and fail. Its second entry also carries an unknown key. An id
    // must be a text: the number 55 is refused, not converted.
    const Case cases[] = {
        {"in server order", R"({"categories":[{"id":"9","name":"B"},{"id":"55","name":"A","x":1}],"stale":true})",
         true, {{"9", "B"}, {"55", "A"}}},
        {"empty list", R"({"categories":[]})", true, {}},
        {"empty object", "{}", true, {}},
        {"null list", R"({"categories":null})", false, {}},
        {"entry without name", R"({"categories":[{"id":"1"}]})", false, {}},
        {"id null", R"({"categories":[{"id":null,"name":"n"}]})", false, {}},
        {"id as number", R"({"categories":[{"id":55,"name":"n"}]})", false, {}},
        {"name twice", R"({"categories":[{"id":"1","name":"a","name":"b"}]})", false, {}},
    };
    for (const Case& c : cases) {
        const auto read = read_categories(c.body);
        EXPECT_EQ(read.has_value(), c.readable) << c.name;
        if (read) {
            // Only the list is compared; the `stale` value of the first case is not checked.
            EXPECT_EQ(read->categories, c.categories) << c.name;
        }
    }
}

}  // namespace
}  // namespace tidelark::discover
