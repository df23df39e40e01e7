#include "core/discover/directory.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/discover/categories.h"
#include "testing/fake_sync_server.h"
#include "testing/http_server.h"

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

namespace tidelark::discover {
namespace {

using testing::HttpServer;
using testing::Reply;

// Catches a bearer token or another header added to directory requests, the
// path joined with a doubled "/", and a request made when there is nothing to
// ask.
TEST(DirectoryRequests, GoOutWithoutTokenToTheRightAddress) {
    HttpServer server;
    server.on("/v1/discover/trending", Reply::bytes(R"({"feeds":[{"feed_id":"1","title":"T","feed_url":"u"}]})",
                                                    "application/json"));
    server.on("/v1/discover/categories",
              Reply::bytes(R"({"categories":[{"id":"55","name":"News"}],"stale":true})", "application/json"));

    const auto list = trending(server.url("///"), "en", std::string_view(" 55 "));
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->feeds.size(), 1u);
    const auto categories = fetch_categories(server.url("/"));
    ASSERT_TRUE(categories) << categories.error().message;
    EXPECT_EQ(categories->categories, (std::vector<DirectoryCategory>{{"55", "News"}}));

    EXPECT_EQ(similar(server.url(""), std::nullopt, std::nullopt), FeedListResponse{});
    EXPECT_EQ(search(server.url(""), "  "), FeedListResponse{});

    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target, "/v1/discover/trending?lang=en&cat=55");
    EXPECT_EQ(received[1].target, "/v1/discover/categories");
    for (const auto& r : received) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.header("Authorization")) << r.target;
        EXPECT_TRUE(r.body.empty());
    }
}

TEST(DirectoryRequests, FailuresCarryTheClientsTexts) {
    HttpServer server;
    server.on("/v1/discover/recent",
              Reply::bytes(R"({"code":"unavailable","message":"Wartung","retry_after_s":30})", "application/json")
                  .with_status(503));
    server.on("/v1/discover/search", Reply::bytes("<html>ok</html>", "text/html"));
    server.on("/v1/discover/categories", Reply::bytes(R"({"categories":null})", "application/json"));

    const auto maintenance = recent(server.url(""), "de");
    ASSERT_FALSE(maintenance);
    EXPECT_EQ(maintenance.error(), (server::ApiError{server::ErrorCode::Unavailable, "Wartung", 30u}));

    const auto html = search(server.url(""), "x");
    ASSERT_FALSE(html);
    EXPECT_EQ(html.error().code, server::ErrorCode::Unavailable);
    EXPECT_TRUE(html.error().message.starts_with("Antwort unlesbar: ")) << html.error().message;

    const auto null_list = fetch_categories(server.url(""));
    ASSERT_FALSE(null_list);
    EXPECT_TRUE(null_list.error().message.starts_with("Antwort unlesbar: ")) << null_list.error().message;

    const auto unknown = similar(server.url(""), std::string_view("abc"), std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, server::ErrorCode::NotFound);
}

}  // namespace
}  // namespace tidelark::discover

namespace tidelark::discover {
namespace {

// The largest resident size this process has had, in bytes.
std::uint64_t peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// Catches a directory answer that is read without end: the program would
// grow until it runs out of memory (and die of an exception thrown inside
// the HTTP library's callback). The Discover page asks without a sign-in.
TEST(DirectoryRequests, EndlessAnswerEndsAtTheCapAndTheNextRequestWorks) {
    testing::FakeSyncServer server;
    server.script("GET", "/v1/discover/recent", testing::SyncReply::endless_body(std::string(64 * 1024, ' ')));

    const auto endless = recent(server.base_url(), "de");
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().code, server::ErrorCode::Unavailable);
    EXPECT_EQ(endless.error().message, "Antwort unlesbar: Antwort zu groß (mehr als 32 MiB)");
    EXPECT_LT(peak_resident_bytes(), 200ull * 1024 * 1024);

    // The program goes on: the next request is answered as usual.
    server.unscript("GET", "/v1/discover/recent");
    DirectoryFeed feed;
    feed.feed_id = "1";
    feed.title = "Titel";
    feed.feed_url = "https://a.example/feed";
    server.set_directory({feed}, {});
    const auto next = recent(server.base_url(), "de");
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(next->feeds.size(), 1u);
}

}  // namespace
}  // namespace tidelark::discover
