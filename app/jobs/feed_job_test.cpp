#include "app/jobs/feed_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/jobs/ui_channel.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeSyncServer;
using testing::HttpServer;
using testing::LoggedRequest;
using testing::Reply;
using testing::SyncReply;

constexpr const char* SNAPSHOT = "/v1/feeds/snapshot";

struct MemorySecrets {
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    std::shared_ptr<secrets::CredentialStore> previous = secrets::install_store(store);
    ~MemorySecrets() { secrets::install_store(previous); }
};

std::string rss(const std::string& title) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>" + title +
           "</title><item><title>Folge</title><guid>g-" + title +
           "</guid><enclosure url=\"https://example.com/" + title + ".mp3\" type=\"audio/mpeg\"/></item>"
           "</channel></rss>";
}

// A feed host with `n` feeds "/f<i>.xml" (titled "direct <i>"), each answering after `wait`.
struct FeedHost {
    HttpServer http;
    std::vector<std::string> urls;
    explicit FeedHost(int n, std::chrono::milliseconds wait = 0ms) {
        for (int i = 0; i < n; ++i) {
            const std::string path = "/f" + std::to_string(i) + ".xml";
            http.on(path, Reply::bytes(rss("direct " + std::to_string(i)), "application/rss+xml").stall_head(wait));
            urls.push_back(http.url(path));
        }
    }
};

// The snapshot route of the fake server: every requested feed comes back at
// `since + 1`, titled "server <url>", except what `unknown` names; `more`
// decides per feed and request whether a further page follows.
struct SnapshotScript {
    std::set<std::string> unknown;
    std::function<bool(const std::string& url, std::int64_t since)> more = [](const std::string&, std::int64_t) {
        return false;
    };
    std::set<std::string> stale;

    SyncReply answer(const LoggedRequest& r) const {
        nlohmann::json out = {{"feeds", nlohmann::json::array()}, {"unknown", nlohmann::json::array()}};
        const nlohmann::json body = r.json();
        for (const auto& cursor : body.at("feeds")) {
            const std::string url = cursor["url"];
            const std::int64_t since = cursor["since"];
            if (unknown.count(url)) {
                out["unknown"].push_back(url);
                continue;
            }
            nlohmann::json episode = nlohmann::json::object();
            episode["episode_id"] = "e" + std::to_string(since + 1);
            episode["audio_url"] = url + "/" + std::to_string(since + 1) + ".mp3";
            episode["title"] = "Seite " + std::to_string(since + 1);
            nlohmann::json snap = nlohmann::json::object();
            snap["feed_id"] = "id:" + url;
            snap["url"] = url;
            snap["title"] = "server " + url;
            snap["rev"] = since + 1;
            snap["more"] = more(url, since);
            snap["episodes"] = nlohmann::json::array({episode});
            if (stale.count(url)) snap["stale_reason"] = "Abruf fehlgeschlagen";
            out["feeds"].push_back(snap);
        }
        return SyncReply::json(out.dump());
    }
};

void install(FakeSyncServer& server, std::shared_ptr<SnapshotScript> script) {
    server.script("POST", SNAPSHOT, [&server, script](const LoggedRequest& r) {
        if (auto refused = server.auth_failure(r)) return *refused;
        return script->answer(r);
    });
}

RefreshPlan server_plan(const FakeSyncServer& server, const TokenSet& pair, const std::vector<std::string>& urls) {
    ServerRefresh part{server.base_url(), "acct-1", {pair.access_token, pair.refresh_token}, {}};
    for (const auto& u : urls) part.feeds.push_back({u, 0});
    return {{}, part};
}

std::vector<std::string> titles(const std::vector<ParsedFeed>& feeds) {
    std::vector<std::string> out;
    for (const auto& f : feeds) out.push_back(f.title);
    return out;
}

std::vector<std::vector<std::string>> snapshot_requests(const FakeSyncServer& server) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : server.requests()) {
        if (r.path != SNAPSHOT) continue;
        auto& urls = out.emplace_back();
        const nlohmann::json body = r.json();
        for (const auto& c : body.at("feeds")) urls.push_back(c.at("url"));
    }
    return out;
}

std::vector<std::string> slice(const std::vector<std::string>& v, std::size_t a, std::size_t b) {
    return {v.begin() + static_cast<std::ptrdiff_t>(a), v.begin() + static_cast<std::ptrdiff_t>(b)};
}

// Catches chunks of the wrong size, server feeds after direct ones, an unknown feed lost, or a direct
// fetch counted as a server feed.
TEST(FeedJob, FortyFiveServerFeedsAndTheRestDirectInOrder) {
    MemorySecrets secrets;
    FakeSyncServer server;
    const TokenSet pair = server.create_account("acct-1", "dev-1");
    FeedHost host(47);
    auto script = std::make_shared<SnapshotScript>();
    script->unknown = {host.urls[44], host.urls[3]};
    install(server, script);

    RefreshPlan plan = server_plan(server, pair, slice(host.urls, 0, 45));
    plan.direct_feeds = {host.urls[45], host.urls[46]};
    auto result = collect_feeds(plan, {FeedJobMode::Refresh{false}});

    EXPECT_EQ(snapshot_requests(server), (std::vector<std::vector<std::string>>{
                                             slice(host.urls, 0, 20), slice(host.urls, 20, 40), slice(host.urls, 40, 45)}));
    std::vector<std::string> expected;
    for (int i = 0; i < 45; ++i) {
        if (i != 3 && i != 44) expected.push_back("server " + host.urls[i]);
    }
    // The plan's own addresses first, then those the server did not know, in the order they came up.
    for (int i : {45, 46, 3, 44}) expected.push_back("direct " + std::to_string(i));
    EXPECT_EQ(titles(result.feeds), expected);
    ASSERT_EQ(result.server_feeds.size(), 43u);
    EXPECT_EQ(result.server_feeds[0], (FeedPointer{host.urls[0], "id:" + host.urls[0], 1}));
    EXPECT_EQ(result.feeds[0].server_feed_id, "id:" + host.urls[0]);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(result.mode, (FeedJobMode{FeedJobMode::Refresh{false}}));
}

// Catches paging without its bound, and a cut-off feed then fetched directly as well.
TEST(FeedJob, AFeedThatAlwaysAnswersMoreStopsAtFortyRequests) {
    MemorySecrets secrets;
    FakeSyncServer server;
    const TokenSet pair = server.create_account("acct-1", "dev-1");
    FeedHost host(2);
    auto script = std::make_shared<SnapshotScript>();
    script->more = [&](const std::string& url, std::int64_t) { return url == host.urls[1]; };
    install(server, script);

    auto result = collect_feeds(server_plan(server, pair, host.urls), {FeedJobMode::Refresh{true}});
    EXPECT_EQ(server.count("POST", SNAPSHOT), 40u);
    ASSERT_EQ(result.feeds.size(), 41u);
    ASSERT_EQ(result.server_feeds.size(), 41u);
    EXPECT_EQ(result.server_feeds.back(), (FeedPointer{host.urls[1], "id:" + host.urls[1], 40}));
    EXPECT_EQ(host.http.request_count("/f1.xml"), 0u);
    EXPECT_EQ(result.failed, 0u);
}

// The server-side failures, as scripts; each must send exactly the affected feeds direct and lose none.
TEST(FeedJob, ServerFailuresSendOnlyTheAffectedFeedsDirect) {
    struct Case {
        std::string name;
        std::function<void(FakeSyncServer&, const std::vector<std::string>&)> arrange;
        std::size_t requests;
        std::vector<int> direct;  // indexes fetched directly, in order
    };
    const std::vector<Case> cases = {
        {"the first chunk fails, the second succeeds",
         [](FakeSyncServer& s, const std::vector<std::string>&) {
             s.script_once("POST", SNAPSHOT, SyncReply::error(500, "internal", "kaputt"));
         },
         2, [] { std::vector<int> v; for (int i = 0; i < 20; ++i) v.push_back(i); return v; }()},
        {"one bad record rejects the whole answer",
         [](FakeSyncServer& s, const std::vector<std::string>& urls) {
             nlohmann::json good = nlohmann::json::object();
             good["feed_id"] = "x";
             good["url"] = urls[0];
             good["title"] = "ok";
             nlohmann::json untitled = nlohmann::json::object();
             untitled["feed_id"] = "y";
             untitled["url"] = urls[1];
             nlohmann::json bad = nlohmann::json::object();
             bad["feeds"] = nlohmann::json::array({good, untitled});
             s.script_once("POST", SNAPSHOT, SyncReply::json(bad.dump()));
         },
         2, [] { std::vector<int> v; for (int i = 0; i < 20; ++i) v.push_back(i); return v; }()},
        {"account deleted on the first chunk",
         [](FakeSyncServer& s, const std::vector<std::string>&) {
             s.script_once("POST", SNAPSHOT, SyncReply::error(401, "account_deleted", "Konto gelöscht"));
         },
         2, [] { std::vector<int> v; for (int i = 0; i < 20; ++i) v.push_back(i); return v; }()},
        {"a follow-up page fails",
         [](FakeSyncServer& s, const std::vector<std::string>& urls) {
             auto script = std::make_shared<SnapshotScript>();
             script->more = [urls](const std::string& url, std::int64_t since) {
                 return since == 0 && (url == urls[2] || url == urls[7]);
             };
             s.script("POST", SNAPSHOT, [script](const LoggedRequest& r) {
                 if (r.json().at("feeds").size() == 2) return SyncReply::error(503, "unavailable", "überlastet");
                 return script->answer(r);
             });
         },
         3, {2, 7}},
    };
    for (const auto& c : cases) {
        MemorySecrets secrets;
        FakeSyncServer server;
        const TokenSet pair = server.create_account("acct-1", "dev-1");
        FeedHost host(25);
        install(server, std::make_shared<SnapshotScript>());
        c.arrange(server, host.urls);
        testing::LogCapture log("tidelark_core::server::feeds");

        auto result = collect_feeds(server_plan(server, pair, host.urls), {FeedJobMode::Refresh{false}});
        EXPECT_EQ(server.count("POST", SNAPSHOT), c.requests) << c.name;
        std::vector<std::string> direct;
        std::set<std::string> got;
        for (const auto& f : result.feeds) {
            got.insert(f.feed_url);
            if (f.title.rfind("direct ", 0) == 0) direct.push_back(f.title);
        }
        std::vector<std::string> expected;
        for (int i : c.direct) expected.push_back("direct " + std::to_string(i));
        EXPECT_EQ(direct, expected) << c.name;
        EXPECT_EQ(got, std::set<std::string>(host.urls.begin(), host.urls.end())) << c.name << ": a feed was lost";
        EXPECT_EQ(result.failed, 0u) << c.name;
        ASSERT_FALSE(log.lines().empty()) << c.name;
        EXPECT_EQ(log.lines()[0].rfind("INFO Feed-Abruf über den Server fehlgeschlagen: ", 0), 0u) << log.lines()[0];
    }
}

// Catches a failing server counted as failed feeds, and more than four direct fetches at once.
TEST(FeedJob, WithTheServerDownEverythingGoesDirectAndOnlyDirectFailuresCount) {
    MemorySecrets secrets;
    const std::string down = "http://127.0.0.1:1";  // nothing listens there
    FeedHost host(12, 150ms);
    host.http.serve_status("/missing.xml", 404);
    std::vector<std::string> urls = host.urls;
    urls.push_back(host.http.url("/missing.xml"));
    RefreshPlan plan{{}, ServerRefresh{down, "acct-1", {"a", "r"}, {}}};
    for (const auto& u : urls) plan.server->feeds.push_back({u, 3});

    testing::LogCapture ui_log("tidelark::ui");
    auto result = collect_feeds(plan, {FeedJobMode::Refresh{false}});
    ASSERT_EQ(result.feeds.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(result.feeds[i].title, "direct " + std::to_string(i));
    EXPECT_TRUE(result.server_feeds.empty());
    EXPECT_EQ(result.failed, 1u);
    EXPECT_LE(host.http.max_in_flight(), 4);
    EXPECT_EQ(host.http.max_in_flight(), 4);
    ASSERT_EQ(ui_log.lines().size(), 1u);
    EXPECT_EQ(ui_log.lines()[0].rfind("WARN fetch " + host.http.url("/missing.xml") + " failed: Server-Fehler: ", 0), 0u)
        << ui_log.lines()[0];
}

// Catches a renewal that is not repeated or not stored, and stale lines written before the end or twice.
TEST(FeedJob, ExpiredTokenRenewsOnceStoresThePairAndLogsStaleFeedsAtTheEnd) {
    MemorySecrets secrets;
    FakeSyncServer server;
    const TokenSet pair = server.create_account("acct-1", "dev-1");
    server.expire_access_tokens();
    FeedHost host(30);
    auto script = std::make_shared<SnapshotScript>();
    script->stale = {host.urls[1], host.urls[25]};
    install(server, script);
    testing::LogCapture log("tidelark_core::server::feeds");

    auto result = collect_feeds(server_plan(server, pair, host.urls), {FeedJobMode::Refresh{false}});
    EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 1u);
    EXPECT_EQ(server.count("POST", SNAPSHOT), 3u);  // the refused one, its repeat, the second chunk
    EXPECT_EQ(result.server_feeds.size(), 30u);
    auto stored = secrets::read_server_tokens("acct-1");
    ASSERT_TRUE(stored && stored->access && stored->refresh);
    EXPECT_EQ(server.account_of(*stored->access), "acct-1");
    EXPECT_NE(*stored->refresh, pair.refresh_token);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO Server liefert " + host.urls[1] + " aus einem älteren Abruf: Abruf fehlgeschlagen",
                               "INFO Server liefert " + host.urls[25] + " aus einem älteren Abruf: Abruf fehlgeschlagen"}));
}

// The feeds of every part among `messages`, by title.
std::multiset<std::string> part_titles(const std::vector<UiMessage>& messages) {
    std::multiset<std::string> out;
    for (const auto& m : messages) {
        if (const auto* part = std::get_if<UiMessage::FeedsFetched>(&m.value)) {
            for (const auto& f : part->feeds) out.insert(f.title);
        }
    }
    return out;
}

// Takes messages until `count` have arrived or five seconds passed.
void receive(UiReceiver& receiver, std::vector<UiMessage>& into, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (into.size() < count && std::chrono::steady_clock::now() < until) {
        if (auto m = receiver.recv_for(50ms)) into.push_back(std::move(*m));
    }
}

// Small parts, so that a few loopback feeds make several of them.
FeedJobSettings small_parts(std::size_t feeds, std::size_t episodes = EPISODES_PER_PART) {
    FeedJobSettings settings;
    settings.part_feeds = feeds;
    settings.part_episodes = episodes;
    return settings;
}

// Catches an import that loses a feed around a failed address or sends one
// twice, a part over its limit of feeds or of episodes, an empty part, a part
// after the result, and a job that reports twice or never.
TEST(FeedJob, ImportSendsItsFeedsInPartsThenReportsOnceThroughItsGuard) {
    FeedHost host(11);  // one episode per feed
    host.http.serve_status("/f1.xml", 500);
    struct Case {
        std::size_t part_feeds, part_episodes, parts;
    };
    for (const Case& c : {Case{4, EPISODES_PER_PART, 3}, Case{100, 3, 4}, Case{FEEDS_PER_PART, EPISODES_PER_PART, 1}}) {
        SCOPED_TRACE(c.part_feeds);
        auto [sender, receiver] = make_ui_channel();
        // Run on this thread as its starter: it never waits for the parts to be taken.
        feed_job(jobs::JobGuard(sender, jobs::JobKind::Fetch{}), RefreshPlan{host.urls, std::nullopt},
                 {FeedJobMode::Import{.skipped = 2}}, small_parts(c.part_feeds, c.part_episodes),
                 std::this_thread::get_id());
        auto messages = receiver.drain();
        ASSERT_EQ(messages.size(), c.parts + 1);
        for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
            const auto* part = std::get_if<UiMessage::FeedsFetched>(&messages[i].value);
            ASSERT_NE(part, nullptr) << i;
            EXPECT_FALSE(part->feeds.empty());
            EXPECT_LE(part->feeds.size(), std::min(c.part_feeds, c.part_episodes));
            EXPECT_EQ(part->mode, (FeedJobMode{FeedJobMode::Import{.skipped = 2}}));
        }
        std::multiset<std::string> expected;
        for (int i : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}) expected.insert("direct " + std::to_string(i));
        EXPECT_EQ(part_titles(messages), expected);
        auto* finished = std::get_if<UiMessage::FeedJobFinished>(&messages.back().value);
        ASSERT_NE(finished, nullptr);
        EXPECT_TRUE(finished->feeds.empty());
        EXPECT_EQ(finished->failed, 1u);
        EXPECT_TRUE(finished->server_feeds.empty());
        EXPECT_EQ(finished->mode, (FeedJobMode{FeedJobMode::Import{.skipped = 2}}));
    }

    // An empty plan asks nobody and still reports, without a part.
    auto [sender, receiver] = make_ui_channel();
    feed_job(jobs::JobGuard(sender, jobs::JobKind::Fetch{}), RefreshPlan{}, {FeedJobMode::Refresh{true}});
    auto messages = receiver.drain();
    ASSERT_EQ(messages.size(), 1u);
    auto* finished = std::get_if<UiMessage::FeedJobFinished>(&messages[0].value);
    ASSERT_NE(finished, nullptr);
    EXPECT_TRUE(finished->feeds.empty());
    EXPECT_EQ(finished->failed, 0u);
}

// Catches snapshots held until the whole server phase has ended (every
// feed in memory at once), server feeds after direct ones, or a feed lost
// or sent twice between the two roads.
TEST(FeedJob, ServerFeedsGoOutInPartsAsTheirAnswersArriveThenTheDirectOnes) {
    MemorySecrets secrets;
    FakeSyncServer server;
    const TokenSet pair = server.create_account("acct-1", "dev-1");
    FeedHost host(45);
    auto script = std::make_shared<SnapshotScript>();
    script->unknown = {host.urls[3]};
    install(server, script);

    RefreshPlan plan = server_plan(server, pair, slice(host.urls, 0, 40));
    plan.direct_feeds = {host.urls[40], host.urls[41], host.urls[42], host.urls[43], host.urls[44]};
    std::vector<std::size_t> requests_seen;  // snapshot requests made when each part went out
    std::vector<std::string> sent;
    auto result = collect_feeds(plan, {FeedJobMode::Refresh{false}}, small_parts(8), [&](UiMessage::FeedsFetched part) {
        requests_seen.push_back(server.count("POST", SNAPSHOT));
        EXPECT_LE(part.feeds.size(), 8u);
        for (const auto& f : part.feeds) sent.push_back(f.title);
    });

    ASSERT_FALSE(requests_seen.empty());
    EXPECT_EQ(requests_seen.front(), 1u);  // the first answer's feeds went before the second request
    EXPECT_TRUE(result.feeds.empty());
    EXPECT_EQ(result.server_feeds.size(), 39u);
    ASSERT_EQ(sent.size(), 45u);
    std::vector<std::string> server_first;
    for (int i = 0; i < 40; ++i) {
        if (i != 3) server_first.push_back("server " + host.urls[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(slice(sent, 0, 39), server_first);
    std::multiset<std::string> direct(sent.begin() + 39, sent.end());
    EXPECT_EQ(direct, (std::multiset<std::string>{"direct 3", "direct 40", "direct 41", "direct 42", "direct 43",
                                                  "direct 44"}));
}

// Catches a subscription or preview whose one feed went out as a part, which
// their results would never see.
TEST(FeedJob, SubscribeAndPreviewReportTheirFeedInTheResult) {
    FeedHost host(1);
    auto [sender, receiver] = make_ui_channel();
    for (const FeedJobMode& mode : {FeedJobMode{FeedJobMode::Subscribe{}}, FeedJobMode{FeedJobMode::Preview{host.urls[0]}}}) {
        feed_job(jobs::JobGuard(sender, jobs::JobKind::Fetch{}), RefreshPlan{host.urls, std::nullopt}, mode);
        auto messages = receiver.drain();
        ASSERT_EQ(messages.size(), 1u);
        auto* finished = std::get_if<UiMessage::FeedJobFinished>(&messages[0].value);
        ASSERT_NE(finished, nullptr);
        EXPECT_EQ(titles(finished->feeds), (std::vector<std::string>{"direct 0"}));
    }
}

// Catches a job that sends every part at once however slowly the window
// takes them (every feed held in memory again), and one that does not go on
// once parts are taken.
TEST(FeedJob, WaitsWhileItsPartsAreUntakenAndGoesOnAsTheyAreDropped) {
    FeedHost host(static_cast<int>((PARTS_WAITING + 2) * 4));
    auto [sender, receiver] = make_ui_channel();
    std::thread job([&, tx = sender] {
        feed_job(jobs::JobGuard(tx, jobs::JobKind::Fetch{}), RefreshPlan{host.urls, std::nullopt},
                 {FeedJobMode::Refresh{false}}, small_parts(4));
    });
    std::vector<UiMessage> held;  // taken, not yet dropped: the window is busy with them
    receive(receiver, held, PARTS_WAITING);
    EXPECT_EQ(held.size(), PARTS_WAITING);
    // The job has the next part ready in a moment; it must not send it.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(receiver.try_recv());

    held.erase(held.begin());  // one part stored and dropped: one more comes, and no other
    receive(receiver, held, PARTS_WAITING);
    EXPECT_EQ(held.size(), PARTS_WAITING);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(receiver.try_recv());

    held.clear();
    std::vector<UiMessage> rest;
    receive(receiver, rest, 2);  // the last part and the result
    job.join();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<UiMessage::FeedsFetched>(rest.front().value));
    EXPECT_TRUE(std::holds_alternative<UiMessage::FeedJobFinished>(rest.back().value));
}

// Catches a job left waiting for good when the window goes away with parts
// untaken, as when the program quits during a refresh.
TEST(FeedJob, AWindowGoneWhileTheJobWaitsEndsTheJob) {
    FeedHost host(static_cast<int>((PARTS_WAITING + 3) * 4));
    auto [sender, receiver] = make_ui_channel();
    std::stop_source stop;
    std::promise<void> ended;
    auto done = ended.get_future();
    std::thread job([&, tx = std::move(sender)]() mutable {
        FeedJobSettings settings = small_parts(4);
        settings.shutdown = runtime::ShutdownToken(stop.get_token());
        feed_job(jobs::JobGuard(std::move(tx), jobs::JobKind::Fetch{}), RefreshPlan{host.urls, std::nullopt},
                 {FeedJobMode::Refresh{false}}, std::move(settings));
        ended.set_value();
    });
    std::vector<UiMessage> held;
    receive(receiver, held, PARTS_WAITING);
    EXPECT_EQ(held.size(), PARTS_WAITING);
    {
        UiReceiver gone = std::move(receiver);  // the window closes; what waits is dropped
    }
    held.clear();  // and the parts it was storing are dropped
    const bool finished = done.wait_for(10s) == std::future_status::ready;
    if (!finished) stop.request_stop();  // do not hang the test
    job.join();
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tidelark::ui
