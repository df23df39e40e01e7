/*
 * Runs the search against two loopback servers and checks three things: the result, the requests
 * each server received and the log line. A test sets the replies first, then searches, then reads
 * what arrived. A directory path without a reply answers 404, so a test that sets none goes
 * straight to the public service.
 */
#include "core/discover/search_fallback.h"

#include <gtest/gtest.h>

#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace tidelark::discover {
namespace {

using testing::HttpServer;
using testing::LogCapture;
using testing::Reply;

// One entry with both an address and a name, so it survives as one feed; the title "Public" later
// shows which service the list came from.
constexpr const char* PUBLIC_ANSWER = R"({"results":[{"feedUrl":"https://p/f","collectionName":"Public"}]})";

// Two loopback servers: the sync server's directory and the public service.
struct Servers {
    HttpServer directory;
    HttpServer service;

    // Both base addresses are bare, so the paths and queries seen by the servers are exactly what
    // the code under test added.
    tl::expected<FeedListResponse, std::string> search(std::string_view text) {
        return search_with_fallback(directory.url(""), text, service.url(""));
    }
};

TEST(SearchWithFallback, BlankTextAsksNobody) {
    Servers s;
    const auto result = s.search(" \t ");
    ASSERT_TRUE(result);
    // The comparison covers `stale` too, which would be true had the public service supplied the
    // list.
    EXPECT_EQ(*result, FeedListResponse{});
    EXPECT_TRUE(s.directory.received().empty());
    EXPECT_TRUE(s.service.received().empty());
}

// Catches a fallback taken on an empty directory answer, which would replace
// the directory's (fresh) "nothing found" with the public service's list.
TEST(SearchWithFallback, DirectoryAnswerIsTheResultEvenWhenEmpty) {
    Servers s;
    s.directory.on("/v1/discover/search", Reply::bytes(R"({"feeds":[],"stale":false})", "application/json"));
    // The service is ready with one feed, so a fallback taken by mistake would show in the list,
    // the flag and the request record.
    s.service.on("/search", Reply::bytes(PUBLIC_ANSWER, "application/json"));
    const auto result = s.search("  rock ");
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->feeds.empty());
    EXPECT_FALSE(result->stale);
    ASSERT_EQ(s.directory.received().size(), 1u);
    // The blanks around "rock" are gone from the query; untrimmed text would show up here.
    EXPECT_EQ(s.directory.received()[0].target, "/v1/discover/search?q=rock");
    EXPECT_TRUE(s.service.received().empty());
}

// Which directory failures fall back: NotFound and Unavailable do (with the
// trimmed text sent to the public service and the list marked stale), every
// other code ends the search with the server's message.
TEST(SearchWithFallback, FallsBackOnlyOnNotFoundAndUnavailable) {
    struct Case {
        const char* name;
        Reply directory;
        bool falls_back;
        const char* error = "";
    };
    // The second case pairs status 400 with the code not_found: the code in the body decides, not
    // the status. The last two carry a readable code outside the two that fall back, so their
    // message must come through unchanged.
    const Case cases[] = {
        {"404 without body", Reply::status_only(404), true},
        {"error body not_found", Reply::bytes(R"({"code":"not_found","message":"nope"})").with_status(400), true},
        {"503 unavailable", Reply::bytes(R"({"code":"unavailable","message":"later"})").with_status(503), true},
        {"unreadable success", Reply::bytes("not json"), true},
        {"rate limited", Reply::bytes(R"({"code":"rate_limited","message":"Zu viele Anfragen","retry_after_s":9})")
                             .with_status(429),
         false, "Zu viele Anfragen"},
        {"internal", Reply::bytes(R"({"code":"internal","message":"Kaputt"})").with_status(500), false, "Kaputt"},
    };
    for (const Case& c : cases) {
        // New servers for each case, so the request counts below start at zero.
        Servers s;
        s.directory.on("/v1/discover/search", c.directory);
        s.service.on("/search", Reply::bytes(PUBLIC_ANSWER, "application/json"));
        LogCapture log("tidelark_core::discover");
        const auto result = s.search(" a b ");
        if (c.falls_back) {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            ASSERT_EQ(result->feeds.size(), 1u) << c.name;
            EXPECT_EQ(result->feeds[0].title, "Public") << c.name;
            EXPECT_TRUE(result->stale) << c.name;
            ASSERT_EQ(s.service.received().size(), 1u) << c.name;
            // " a b " loses its outer blanks, and the inner one arrives as "+".
            EXPECT_EQ(s.service.received()[0].target, "/search?term=a+b&media=podcast&limit=50") << c.name;
            ASSERT_EQ(log.lines().size(), 1u) << c.name;
            // The text between the brackets is the directory's error and differs by case, so only
            // the start and end are compared.
            EXPECT_TRUE(log.lines()[0].starts_with("INFO Verzeichnissuche über den Server nicht möglich ("))
                << log.lines()[0];
            EXPECT_TRUE(log.lines()[0].ends_with("); iTunes wird gefragt")) << log.lines()[0];
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
            EXPECT_TRUE(s.service.received().empty()) << c.name;
            EXPECT_TRUE(log.lines().empty()) << c.name;
        }
    }
}

TEST(SearchWithFallback, NoUsableResultsAreAnEmptyStaleList) {
    Servers s;
    // The only entry has no `feedUrl` and is dropped; the answer still counts as a success, not as
    // a failed search.
    s.service.on("/search", Reply::bytes(R"({"results":[{"collectionName":"no address"}]})", "application/json"));
    const auto result = s.search("x");  // the directory answers 404: unknown path
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->feeds.empty());
    EXPECT_TRUE(result->stale);
}

// Both services down: the public service's failure is what the user reads.
TEST(SearchWithFallback, BothDownGivesThePublicFailure) {
    std::string directory_base;
    std::string service_base;
    {
        // Both servers end with this block, after their addresses were copied out, so the search
        // below finds nobody listening at either one.
        HttpServer gone_directory;
        HttpServer gone_service;
        directory_base = gone_directory.url("");
        service_base = gone_service.url("");
    }
    const auto result = search_with_fallback(directory_base, "x", service_base);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Suche fehlgeschlagen: ")) << result.error();
}

}  // namespace
}  // namespace tidelark::discover
