/*
 * Runs the Discover jobs directly on the test's thread against local fake servers, then reads the
 * channel. As a job has returned before the channel is drained, its message is already there and
 * no waiting is needed. The tests check both the message the window gets and the request the
 * server saw.
 */
#include "app/jobs/discover_jobs.h"

#include <gtest/gtest.h>

#include "testing/fake_sync_server.h"
#include "testing/http_server.h"

namespace tidelark::ui {
namespace {

using testing::FakeSyncServer;
using testing::SyncReply;

// The one message a job sent, and that nothing else (no JobAborted) followed.
UiMessage only_message(UiReceiver& window) {
    // The job's guard is gone by now, so a JobAborted sent at its end would be counted here too.
    auto messages = window.drain();
    EXPECT_EQ(messages.size(), 1u);
    if (messages.empty()) return UiMessage::JobAborted{jobs::JobKind::Search{}};
    return std::move(messages.front());
}

jobs::JobGuard guard(const UiSender& ui) { return jobs::JobGuard(ui, jobs::JobKind::Search{}); }

// The ids 9 and 55 with the names B and A would change places if the job sorted by name.
TEST(CategoriesJob, SendsTheListInServerOrderOrTheMessageText) {
    FakeSyncServer server;
    server.script("GET", "/v1/discover/categories",
                  SyncReply::json(R"({"categories":[{"id":"9","name":"B"},{"id":"55","name":"A"}],"stale":true})"));
    auto [ui, window] = make_ui_channel();
    categories_job(server.base_url(), guard(ui));
    auto message = only_message(window);
    const auto* loaded = std::get_if<UiMessage::CategoriesLoaded>(&message.value);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(loaded->result);
    EXPECT_EQ(*loaded->result, (std::vector<DirectoryCategory>{{"9", "B"}, {"55", "A"}}));
    // The categories are asked for without signing in.
    EXPECT_FALSE(server.requests()[0].header("Authorization"));

    // One entry without a name makes the whole answer an error, not a shorter list.
    server.script("GET", "/v1/discover/categories", SyncReply::json(R"({"categories":[{"id":"1"}]})"));
    categories_job(server.base_url(), guard(ui));
    message = only_message(window);
    // Fetched anew because the old pointer referred to the content of the message just replaced.
    loaded = std::get_if<UiMessage::CategoriesLoaded>(&message.value);
    ASSERT_NE(loaded, nullptr);
    ASSERT_FALSE(loaded->result);
    EXPECT_TRUE(loaded->result.error().starts_with("Antwort unlesbar: ")) << loaded->result.error();
}

// Covers a list, a refusal and a call with nothing to look up, all through the same message type.
TEST(DiscoverJobs, ListJobsSendTheAnswerOrTheMessageText) {
    FakeSyncServer server;
    server.script("GET", "/v1/discover/recent",
                  SyncReply::json(R"({"feeds":[{"feed_id":"1","title":"T","feed_url":"u"}],"stale":true})"));
    server.script("GET", "/v1/discover/trending", SyncReply::error(503, "unavailable", "Verzeichnis schläft"));
    auto [ui, window] = make_ui_channel();

    discover_mode_job(server.base_url(), "de", guard(ui));
    auto message = only_message(window);
    auto* results = std::get_if<UiMessage::DiscoverResults>(&message.value);
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(results->result);
    EXPECT_EQ(results->result->feeds.size(), 1u);
    EXPECT_TRUE(results->result->stale);

    discover_list_job(server.base_url(), "en", std::string("55"), guard(ui));
    message = only_message(window);
    results = std::get_if<UiMessage::DiscoverResults>(&message.value);
    ASSERT_NE(results, nullptr);
    using ListResult = tl::expected<FeedListResponse, std::string>;
    EXPECT_EQ(results->result, ListResult(tl::unexpected(std::string("Verzeichnis schläft"))));

    // With neither id nor address the result is an empty list, not an error, and no request goes
    // out: the count below stays at two.
    similar_podcasts_job(server.base_url(), std::nullopt, std::nullopt, guard(ui));
    message = only_message(window);
    results = std::get_if<UiMessage::DiscoverResults>(&message.value);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->result, ListResult(FeedListResponse{}));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "lang=de");
    EXPECT_EQ(requests[1].query, "lang=en&cat=55");
}

TEST(SearchJob, FallsBackToThePublicServiceAndMarksTheListStale) {
    FakeSyncServer server;
    // A 404 from the directory is what sends the search on to the public service.
    server.script("GET", "/v1/discover/search", SyncReply::empty(404));
    testing::HttpServer service;
    // The entry has no title, hence the "Unbekannt" expected below, and the answer has no stale
    // field: the fallback sets that mark itself.
    service.on("/search", testing::Reply::bytes(R"({"results":[{"feedUrl":"https://p/f"}]})", "application/json"));
    auto [ui, window] = make_ui_channel();

    search_job(server.base_url(), " Käse ", guard(ui), service.url(""));

    auto message = only_message(window);
    const auto* results = std::get_if<UiMessage::DiscoverResults>(&message.value);
    ASSERT_NE(results, nullptr);
    ASSERT_TRUE(results->result) << results->result.error();
    ASSERT_EQ(results->result->feeds.size(), 1u);
    EXPECT_EQ(results->result->feeds[0].title, "Unbekannt");
    EXPECT_TRUE(results->result->stale);
    // The outer spaces are gone and "ä" is sent as its two UTF-8 bytes, C3 A4.
    EXPECT_EQ(server.requests()[0].query, "q=K%C3%A4se");
}

}  // namespace
}  // namespace tidelark::ui
