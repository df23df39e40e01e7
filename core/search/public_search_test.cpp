/*
 * Tests the public search from the single record up to the whole request. The mapping, the results
 * array and the address are checked as plain function calls, without a network. The last two tests
 * run public_search against a local HttpServer, whose address replaces the service's base, and
 * look at the request it received and at the error texts.
 */
#include "core/search/public_search.h"

#include <gtest/gtest.h>

#include "testing/http_server.h"

namespace tidelark::search {
namespace {

using nlohmann::json;
using testing::HttpServer;
using testing::Reply;

// json::parse throws on malformed text, so a typo in a table row ends the test with an exception
// and cannot pass as an expected "none".
std::optional<DirectoryFeed> one(const char* element) { return result_to_feed(json::parse(element)); }

// Catches a mapping rule broken in either direction: a field taken from the
// wrong member, a value not trimmed, a blank one kept, a wrong JSON type
// accepted, a number that does not fit read as something else.
TEST(PublicSearch, ResultMappingAsATable) {
    struct Case {
        const char* name;
        const char* element;
        std::optional<DirectoryFeed> expected;
    };
    // The smallest record an address alone produces: the fallback title, and everything else at
    // its default. Since whole records are compared, a field that was filled by mistake fails the
    // row as well.
    auto feed = [](std::string url) {
        DirectoryFeed f;
        f.feed_url = std::move(url);
        f.title = "Unbekannt";
        return f;
    };
    // Takes the record by value, so a row changes its own copy and returns it.
    auto with = [](DirectoryFeed f, auto change) {
        change(f);
        return f;
    };
    const Case cases[] = {
        {"address trimmed", R"({"feedUrl":"  https://a/f  "})", feed("https://a/f")},
        {"no address", R"({"collectionName":"Only a name"})", std::nullopt},
        {"blank address", R"({"feedUrl":" \u2003 "})", std::nullopt},
        {"address not a text", R"({"feedUrl":5})", std::nullopt},
        {"not an object", R"("https://a/f")", std::nullopt},
        {"integer id", R"({"feedUrl":"u","collectionId":1234567890123})",
         with(feed("u"), [](DirectoryFeed& f) { f.feed_id = "1234567890123"; })},
        {"negative id", R"({"feedUrl":"u","collectionId":-7})",
         with(feed("u"), [](DirectoryFeed& f) { f.feed_id = "-7"; })},
        {"fractional id", R"({"feedUrl":"u","collectionId":12.5})", feed("u")},
        {"id past 64 bits", R"({"feedUrl":"u","collectionId":9223372036854775808})", feed("u")},
        {"id as text", R"({"feedUrl":"u","collectionId":"12"})", feed("u")},
        {"title trimmed", R"({"feedUrl":"u","collectionName":" Show "})",
         with(feed("u"), [](DirectoryFeed& f) { f.title = "Show"; })},
        {"blank title", R"({"feedUrl":"u","collectionName":"   "})", feed("u")},
        {"artist trimmed", R"({"feedUrl":"u","artistName":" A "})",
         with(feed("u"), [](DirectoryFeed& f) { f.author = "A"; })},
        {"blank artist", R"({"feedUrl":"u","artistName":" "})", feed("u")},
        {"600 preferred", R"({"feedUrl":"u","artworkUrl600":"big","artworkUrl100":"small"})",
         with(feed("u"), [](DirectoryFeed& f) { f.image_url = "big"; })},
        {"only 100", R"({"feedUrl":"u","artworkUrl100":" small "})",
         with(feed("u"), [](DirectoryFeed& f) { f.image_url = "small"; })},
        {"blank 600 falls to 100", R"({"feedUrl":"u","artworkUrl600":" ","artworkUrl100":"small"})",
         with(feed("u"), [](DirectoryFeed& f) { f.image_url = "small"; })},
        {"genres filtered and trimmed", R"({"feedUrl":"u","genres":["News",3," "," Talk "]})",
         with(feed("u"), [](DirectoryFeed& f) { f.categories = {"News", "Talk"}; })},
        {"genres not a list", R"({"feedUrl":"u","genres":"News"})", feed("u")},
        {"track count", R"({"feedUrl":"u","trackCount":42})",
         with(feed("u"), [](DirectoryFeed& f) { f.episode_count = 42; })},
        {"track count past 32 bits keeps the low bits", R"({"feedUrl":"u","trackCount":4294967297})",
         with(feed("u"), [](DirectoryFeed& f) { f.episode_count = 1; })},
        {"negative track count", R"({"feedUrl":"u","trackCount":-1})", feed("u")},
        {"fractional track count", R"({"feedUrl":"u","trackCount":2.5})", feed("u")},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every broken row, each by its
    // name.
    for (const Case& c : cases) EXPECT_EQ(one(c.element), c.expected) << c.name;
}

// Catches a wrong shape treated as a failure, and one bad element that spoils its neighbours.
TEST(PublicSearch, ResultsOnlyFromAnObjectWithAResultsArray) {
    EXPECT_TRUE(parse_results(json::array()).empty());
    EXPECT_TRUE(parse_results(json::parse(R"({"results":{}})")).empty());
    EXPECT_TRUE(parse_results(json::parse(R"({"resultCount":1})")).empty());
    // The number 1 and the object without an address drop out; "a" and "b" remain, in that order.
    const auto feeds = parse_results(json::parse(R"({"results":[1,{"feedUrl":"a"},{"x":1},{"feedUrl":"b"}]})"));
    // ASSERT stops here on a wrong count, since the lines below index into the vector.
    ASSERT_EQ(feeds.size(), 2u);
    EXPECT_EQ(feeds[0].feed_url, "a");
    EXPECT_EQ(feeds[1].feed_url, "b");
}

TEST(PublicSearch, AddressIsFormEncodedInFixedOrder) {
    // The "&" must become %26, or it would end the term and start a new parameter. "ä" gives two
    // escapes because it is two bytes in UTF-8. "*" stays, but "~" is outside the kept set and
    // turns into %7E.
    EXPECT_EQ(search_address("http://h", "a b&c/ä*~"),
              "http://h/search?term=a+b%26c%2F%C3%A4*%7E&media=podcast&limit=50");
}

// Against a loopback stand-in of the service: the request as sent, and each
// failure with its own text.
TEST(PublicSearch, AsksTheServiceAndReadsItsAnswer) {
    HttpServer server;
    // The line break after the JSON and the "text/javascript" type are part of the check: neither
    // may keep the answer from being read.
    server.on("/search", Reply::bytes(R"({"resultCount":1,"results":[{"feedUrl":"https://a/f","collectionName":"S"}]})"
                                      "\r\n",
                                      "text/javascript"));
    const auto feeds = public_search("rock n roll", server.url(""));
    ASSERT_TRUE(feeds) << feeds.error();
    ASSERT_EQ(feeds->size(), 1u);
    EXPECT_EQ((*feeds)[0].title, "S");
    const auto received = server.received();
    // Exactly one request may arrive for one search.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "GET");
    EXPECT_EQ(received[0].target, "/search?term=rock+n+roll&media=podcast&limit=50");
    // The search must go out without credentials.
    EXPECT_FALSE(received[0].header("Authorization"));
}

TEST(PublicSearch, FailureTexts) {
    HttpServer server;
    // Each path plays one failure, chosen through the base address. The 503 carries a valid JSON
    // body, so it shows that the status decides before the body is looked at. The reply that
    // breaks off partway must be reported as an answer error and not as a failed request.
    server.on("/a/search", Reply::bytes("[]"));
    server.on("/b/search", Reply::bytes("{} x"));
    server.on("/c/search", Reply::bytes("{}").with_status(503));
    server.on("/d/search", Reply::bytes(std::string(5000, ' ')).cut(100));

    const auto empty_array = public_search("x", server.url("/a"));
    // "[]" is valid JSON but not an object, which means no results and no error.
    ASSERT_TRUE(empty_array);
    EXPECT_TRUE(empty_array->empty());

    const auto trailing = public_search("x", server.url("/b"));
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().starts_with("Antwortfehler: ")) << trailing.error();

    const auto status = public_search("x", server.url("/c"));
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("Server-Fehler: ")) << status.error();
    EXPECT_NE(status.error().find("503"), std::string::npos) << status.error();

    const auto cut = public_search("x", server.url("/d"));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("Antwortfehler: ")) << cut.error();

    std::string refused_base;
    {
        // This server exists only to obtain an address. It is destroyed at the end of the block,
        // so the request below should find nobody listening there.
        HttpServer gone;
        refused_base = gone.url("");
    }
    const auto refused = public_search("x", refused_base);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Suche fehlgeschlagen: ")) << refused.error();
}

}  // namespace
}  // namespace tidelark::search
