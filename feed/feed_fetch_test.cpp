#include "feed/feed_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "testing/http_server.h"

namespace tidelark::feed {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::Reply;
using Clock = std::chrono::steady_clock;

std::string rss(int audio_episodes) {  // an RSS 2.0 feed with that many audio episodes
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\"><channel><title>Testfeed</title><link>https://example.com/</link>"
        "<description>Ein Feed</description>";
    for (int i = 0; i < audio_episodes; ++i) {
        const std::string n = std::to_string(i);
        s += "<item><title>Folge " + n + "</title><guid>guid-" + n +
             "</guid><enclosure url=\"https://example.com/folge" + n +
             ".mp3\" type=\"audio/mpeg\" length=\"1000\"/></item>";
    }
    return s + "</channel></rss>";
}

std::shared_ptr<runtime::Semaphore> limiter() { return std::make_shared<runtime::Semaphore>(FEED_FETCH_PERMITS); }

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Catches a failure filed under the wrong stage, or a prefix that is not the one the feed job shows.
TEST(FetchFeed, EachFailureCarriesItsStagePrefix) {
    HttpServer server;
    server.serve_bytes("/feed.xml", rss(2), "application/rss+xml");
    server.on("/missing", Reply::bytes("<html>weg</html>", "text/html").with_status(404));
    server.serve_status("/unavailable", 503);
    server.serve_status("/empty", 204);
    server.serve_fixture("/page.html", "feed/testdata/html_page.xml", "text/html");
    server.serve_fixture("/no-audio.xml", "feed/testdata/no_audio.xml", "application/rss+xml");
    server.on("/cut.xml", Reply::bytes(rss(50), "application/rss+xml").cut(200));
    const std::string too_many = server.redirect_chain("/r", 11, "/feed.xml");
    const std::string schemeless = "127.0.0.1:" + std::to_string(server.port()) + "/feed.xml";

    struct Case {
        std::string url;
        std::string_view prefix;
    };
    const Case cases[] = {
        {schemeless, NETWORK_ERROR_PREFIX},
        {too_many, NETWORK_ERROR_PREFIX},
        {server.url("/missing"), STATUS_ERROR_PREFIX},
        {server.url("/unavailable"), STATUS_ERROR_PREFIX},
        {server.url("/cut.xml"), BODY_ERROR_PREFIX},
        {server.url("/empty"), "Feed-Parsing-Fehler: "},
        {server.url("/page.html"), "Feed-Parsing-Fehler: "},
    };
    auto permits = limiter();
    for (const auto& c : cases) {
        auto result = fetch_feed(c.url, permits);
        ASSERT_FALSE(result) << c.url;
        EXPECT_TRUE(starts_with(result.error(), c.prefix)) << c.url << " -> " << result.error();
    }
    auto no_audio = fetch_feed(server.url("/no-audio.xml"), permits);
    ASSERT_FALSE(no_audio);
    EXPECT_EQ(no_audio.error(), "Keine Audio-Episoden im Feed gefunden");

    auto status = fetch_feed(server.url("/missing"), permits);
    EXPECT_EQ(status.error(), "Server-Fehler: HTTP-Status 404 Not Found für " + server.url("/missing"));
    EXPECT_EQ(permits->available_permits(), FEED_FETCH_PERMITS);  // every path gave its permit back
}

// Catches the redirect target leaking into the record in place of the address the user subscribed to.
TEST(FetchFeed, RedirectedFeedKeepsTheRequestedAddress) {
    HttpServer server;
    server.serve_bytes("/new.xml", rss(3), "application/rss+xml");
    server.redirect("/old.xml", "/new.xml", 301);
    auto result = fetch_feed(server.url("/old.xml"), limiter());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->feed_url, server.url("/old.xml"));
    EXPECT_FALSE(result->episodes.empty());
}

// Catches a stall that hangs the refresh, or a stalled body reported as a network error.
TEST(FetchFeed, StalledBodyFailsWithBodyPrefixWithinItsTimeOut) {
    HttpServer server;
    server.on("/stall.xml", Reply::bytes(rss(200), "application/rss+xml").stall_body(500));
    server.on("/silent.xml", Reply::bytes(rss(2), "application/rss+xml").stall_head(30s));
    FetchSettings settings;
    settings.total_timeout = 1s;

    auto start = Clock::now();
    auto body = fetch_feed(server.url("/stall.xml"), limiter(), settings);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_FALSE(body);
    EXPECT_TRUE(starts_with(body.error(), BODY_ERROR_PREFIX)) << body.error();
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 2.5);

    auto head = fetch_feed(server.url("/silent.xml"), limiter(), settings);
    ASSERT_FALSE(head);
    EXPECT_TRUE(starts_with(head.error(), NETWORK_ERROR_PREFIX)) << head.error();
    server.release_stalls();
}

// Catches a missing or leaky limit: six feeds at once must never have more than four transfers running.
TEST(FetchFeed, SixFeedsNeverHaveMoreThanFourInFlight) {
    HttpServer server;
    const std::string body = rss(40);
    for (int i = 0; i < 6; ++i)
        server.on("/f" + std::to_string(i) + ".xml", Reply::bytes(body, "application/rss+xml").throttle(body.size() * 4));
    auto permits = limiter();
    std::vector<std::thread> jobs;
    std::vector<tl::expected<ParsedFeed, std::string>> results(6, tl::unexpected(std::string("nicht gelaufen")));
    for (int i = 0; i < 6; ++i)
        jobs.emplace_back([&, i] { results[i] = fetch_feed(server.url("/f" + std::to_string(i) + ".xml"), permits); });
    for (auto& j : jobs) j.join();
    for (const auto& r : results) EXPECT_TRUE(r) << (r ? "" : r.error());
    EXPECT_EQ(server.max_in_flight(), 4);
    EXPECT_EQ(permits->available_permits(), FEED_FETCH_PERMITS);
}

// Catches a fetch that starts after its run's limiter was closed (the run was abandoned).
TEST(FetchFeed, ClosedLimiterFailsWithoutARequest) {
    HttpServer server;
    server.serve_bytes("/feed.xml", rss(1), "application/rss+xml");
    auto permits = limiter();
    permits->close();
    auto result = fetch_feed(server.url("/feed.xml"), permits);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Feed-Limitierung fehlgeschlagen: Semaphore geschlossen");
    EXPECT_EQ(server.request_count("/feed.xml"), 0u);
}

// Catches a shutdown that waits for a blocked fetch: the runtime's token ends it and frees the permit.
TEST(FetchFeed, CancelledFetchEndsPromptlyAndFreesItsPermit) {
    HttpServer server;
    server.on("/stall.xml", Reply::bytes(rss(200), "application/rss+xml").stall_body(100));
    auto permits = limiter();
    std::stop_source shutdown;
    FetchSettings settings;
    settings.shutdown = runtime::ShutdownToken(shutdown.get_token());
    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        shutdown.request_stop();
    });
    auto start = Clock::now();
    auto result = fetch_feed(server.url("/stall.xml"), permits, settings);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    later.join();
    ASSERT_FALSE(result);
    EXPECT_LT(took, 0.2 + 0.5);
    EXPECT_EQ(permits->available_permits(), FEED_FETCH_PERMITS);
    server.release_stalls();
}

// Catches results paired with the wrong address, a failure that drops or
// reorders its neighbours, or more than four fetches running at once.
TEST(FetchFeeds, KeepsInputOrderAndRunsAtMostFourAtOnce) {
    HttpServer server;
    std::vector<std::string> urls;
    for (int i = 0; i < 10; ++i) {
        const std::string path = "/f" + std::to_string(i) + ".xml";
        // The first feed is the slowest: later ones must not wait for it.
        const auto wait = i == 0 ? 600ms : 100ms;
        if (i == 3 || i == 7) {
            server.on(path, Reply::status_only(500).stall_head(wait));
        } else {
            server.on(path, Reply::bytes(rss(i + 1), "application/rss+xml").stall_head(wait));
        }
        urls.push_back(server.url(path));
    }
    const auto start = Clock::now();
    auto results = fetch_feeds(urls, FEED_FETCH_PERMITS);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();

    ASSERT_EQ(results.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(results[i].url, urls[i]);
        if (i == 3 || i == 7) {
            ASSERT_FALSE(results[i].result) << i;
            EXPECT_TRUE(starts_with(results[i].result.error(), STATUS_ERROR_PREFIX)) << results[i].result.error();
        } else {
            ASSERT_TRUE(results[i].result) << i << ": " << results[i].result.error();
            EXPECT_EQ(results[i].result->feed_url, urls[i]);
            EXPECT_EQ(results[i].result->episodes.size(), i + 1);
        }
    }
    EXPECT_EQ(server.max_in_flight(), 4);
    // Ten fetches of 100 ms four at a time, one of them 600 ms: well under the 1.5 s of a serial run.
    EXPECT_LT(took, 1.3);
}

// Catches a limit of 0 that would hang, and an exception that escapes or loses its address.
TEST(FetchFeeds, ZeroLimitRunsOneAtATimeAndAThrowingFetchBecomesATaskError) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    FetchOne fetch_one = [&](const std::string& url, const std::shared_ptr<runtime::Semaphore>& permits,
                             const FetchSettings&) -> tl::expected<ParsedFeed, std::string> {
        auto permit = permits->acquire();
        const int now = ++running;
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(10ms);
        --running;
        if (url == "b") throw std::runtime_error("kaputt");
        ParsedFeed feed;
        feed.feed_url = url;
        return feed;
    };
    auto results = fetch_feeds({"a", "b", "c"}, 0, {}, fetch_one);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].result->feed_url, "a");
    EXPECT_EQ(results[1].url, "b");
    EXPECT_EQ(results[1].result.error(), "Feed-Task fehlgeschlagen: kaputt");
    EXPECT_EQ(results[2].result->feed_url, "c");
    EXPECT_EQ(most.load(), 1);
    EXPECT_TRUE(fetch_feeds({}, 4).empty());
}

// Catches a handing-over that waits for the slowest fetch (the feeds held
// until the end again), calls the sink from two threads at once, or loses or
// repeats an outcome.
TEST(FetchFeedsEach, HandsEachOutcomeOverOnceAsItsFetchEndsOneCallAtATime) {
    FetchOne fetch_one = [](const std::string& url, const std::shared_ptr<runtime::Semaphore>& permits,
                            const FetchSettings&) -> tl::expected<ParsedFeed, std::string> {
        auto permit = permits->acquire();
        std::this_thread::sleep_for(url == "slow" ? 800ms : 10ms);
        if (url == "bad") return tl::unexpected(std::string("kaputt"));
        ParsedFeed feed;
        feed.feed_url = url;
        return feed;
    };
    std::vector<std::string> urls = {"slow", "bad"};
    for (int i = 0; i < 10; ++i) urls.push_back("f" + std::to_string(i));
    std::atomic<int> inside{0};
    int overlapping = 0;
    std::vector<std::string> order;
    fetch_feeds_each(urls, 4, {}, [&](FeedFetchResult fetched) {
        if (++inside > 1) ++overlapping;
        std::this_thread::sleep_for(5ms);
        order.push_back(fetched.result ? fetched.result->feed_url : fetched.url + ": " + fetched.result.error());
        --inside;
    }, fetch_one);
    EXPECT_EQ(overlapping, 0);
    ASSERT_EQ(order.size(), urls.size());
    EXPECT_EQ(order.back(), "slow");  // the others did not wait for it
    std::vector<std::string> expected = urls;
    expected[1] = "bad: kaputt";
    EXPECT_EQ(std::multiset<std::string>(order.begin(), order.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace tidelark::feed
