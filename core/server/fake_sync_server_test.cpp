// The fake sync server's /v1 interface, driven through the real server
// client as the sync run, the feed job, the watch, pairing and the Discover
// page will drive it. These tests pin what later tests rely on.
#include "testing/fake_sync_server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/server/client.h"

// Records are built with brace lists that leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tidelark::testing {
namespace {

using namespace std::chrono_literals;
using server::client::Body;
using server::client::Method;
using server::client::ServerClient;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// Hands the answer's JSON through unchanged and never fails, so the tests can check the server's
// raw fields, including those a typed decoder would drop or rename.
const server::wire::Decoder<Json> ANY = [](const Json& v) -> tl::expected<Json, std::string> { return v; };

// Each call builds a separate client that starts from the given token pair, so two devices of one
// account are two clients talking to the same server.
ServerClient client_for(const FakeSyncServer& server, const TokenSet& pair) {
    auto client = ServerClient::create(server.base_url(), {pair.access_token, pair.refresh_token});
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// Starts with an empty token pair, for the routes called through get_public and post_public.
ServerClient public_client(const FakeSyncServer& server) {
    auto client = ServerClient::create(server.base_url(), {});
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// The fixed changed_at keeps the records identical from run to run. The revision stays at its
// default, because the server assigns it when it stores the change.
Subscription subscription(std::string url, std::string title = "T") {
    Subscription s;
    s.feed_url = std::move(url);
    s.title = std::move(title);
    s.changed_at = 1700000000;
    return s;
}

// Serializes with the real protocol code and parses the text again, so that the change nests in
// the request as an object and not as a quoted string. If serializing fails, the test is marked
// failed and the change becomes null.
OJson mutation(const std::string& id, const Change& change) {
    auto text = sync_protocol::serialize_change(change);
    EXPECT_TRUE(text);
    return OJson{{"mutation_id", id}, {"change", OJson::parse(text ? *text : "null")}};
}

// A failed request marks the test as failed but does not end it; the caller then gets a null JSON
// value.
Json push(ServerClient& client, std::vector<OJson> mutations, std::int64_t since = 0) {
    OJson body{{"protocol", 2}, {"device_id", "d"}, {"since", since}, {"changes", mutations}};
    auto answer = client.request<Json>(Method::Post, "/v1/sync", Body(body), ANY);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    return answer ? *answer : Json();
}

// The default limit is far above the number of changes any test stores, so a pull without an
// explicit limit gets everything after the cursor in one page.
Json pull(ServerClient& client, std::int64_t since, int limit = 500) {
    auto answer = client.get<Json>("/v1/sync?protocol=2&since=" + std::to_string(since) +
                                       "&limit=" + std::to_string(limit),
                                   ANY);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    return answer ? *answer : Json();
}

// Keeps the order of the answer, so comparing the result also checks the order in which the
// changes arrive.
std::vector<std::string> feed_urls(const Json& changes) {
    std::vector<std::string> urls;
    for (const auto& c : changes) urls.push_back(c["feed_url"].get<std::string>());
    return urls;
}

// Catches a pull that hands a device its own changes, an old version of an
// entity, a lost rejection, or paging whose cursor skips or repeats changes.
TEST(FakeSyncServerTest, PushAndPagedPullBetweenTwoDevices) {
    FakeSyncServer server;
    const TokenSet a = server.create_account("acct-1", "dev-a");
    const TokenSet b = server.create_account("acct-1", "dev-b");
    auto device_a = client_for(server, a);
    auto device_b = client_for(server, b);
    server.reject("https://bad/feed", "conflict", "nicht erlaubt");

    // The refused mutation takes no revision: dev-a:1 gets 1, dev-a:3 gets 2, and the answer's rev
    // is therefore 2 although three mutations were sent.
    Json ack = push(device_a, {mutation("dev-a:1", subscription("https://one/feed")),
                               mutation("dev-a:2", subscription("https://bad/feed")),
                               mutation("dev-a:3", subscription("https://two/feed"))});
    EXPECT_EQ(ack["rev"], 2);
    ASSERT_EQ(ack["acked"].size(), 2u);
    EXPECT_EQ(ack["acked"][0], (Json{{"mutation_id", "dev-a:1"}, {"entity", "subscription"}, {"entity_key", "https://one/feed"}}));
    ASSERT_EQ(ack["rejected"].size(), 1u);
    EXPECT_EQ(ack["rejected"][0]["mutation_id"], "dev-a:2");
    EXPECT_EQ(ack["rejected"][0]["code"], "conflict");
    EXPECT_EQ(ack["rejected"][0]["message"], "nicht erlaubt");

    // The changes are withheld from the device that sent them, yet rev still moves to 2. The
    // cursor must pass a device's own changes, or it would ask for them again on every pull.
    Json own = pull(device_a, 0);
    EXPECT_TRUE(own["changes"].empty());
    EXPECT_EQ(own["rev"], 2);
    EXPECT_EQ(own["more"], false);

    Json other = pull(device_b, 0);
    EXPECT_EQ(feed_urls(other["changes"]), (std::vector<std::string>{"https://one/feed", "https://two/feed"}));
    EXPECT_EQ(other["changes"][1]["rev"], 2);  // the server's revision, not the device's 0
    EXPECT_EQ(other["current_rev"], 2);

    // A newer version replaces the older one; only changes after the cursor come.
    server.add_change("acct-1", subscription("https://one/feed", "Neu"), "dev-c");
    // The new version took revision 3, while two/feed stays at 2, so a cursor of 2 leaves just the
    // renamed feed.
    Json later = pull(device_b, 2);
    ASSERT_EQ(later["changes"].size(), 1u);
    EXPECT_EQ(later["changes"][0]["title"], "Neu");
    EXPECT_EQ(pull(device_b, 0)["changes"].size(), 2u);  // one/feed only once, in its new version

    // These seven take revisions 4 to 10. Read from cursor 3 in pages of three they come as 4 to
    // 6, 7 to 9 and 10, which gives the expected more flags true, true, false.
    for (int i = 0; i < 7; ++i) server.add_change("acct-1", subscription("https://p" + std::to_string(i) + "/feed"));
    std::vector<std::string> paged;
    std::int64_t since = 3;
    std::vector<bool> mores;
    // The bound of five pages ends the loop even if more never turns false; three pages are
    // expected.
    for (int page = 0; page < 5; ++page) {
        Json p = pull(device_a, since, 3);
        for (const auto& url : feed_urls(p["changes"])) paged.push_back(url);
        mores.push_back(p["more"].get<bool>());
        since = p["rev"].get<std::int64_t>();
        if (!mores.back()) break;
    }
    EXPECT_EQ(mores, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(paged.size(), 7u);
    EXPECT_EQ(paged.front(), "https://p0/feed");
    EXPECT_EQ(paged.back(), "https://p6/feed");
    EXPECT_EQ(since, server.revision("acct-1"));
    // Ten revisions but nine entries: one/feed used two revisions and is kept once, and the
    // rejected address was never stored.
    EXPECT_EQ(server.changes("acct-1").size(), 9u);
}

// Catches a watch that answers before a change, misses one, or holds a
// request past the server's stop.
TEST(FakeSyncServerTest, RevisionWatchHoldsUntilAChange) {
    FakeSyncServer server;
    const TokenSet pair = server.create_account();
    server.add_change("acct-1", subscription("https://one/feed"));
    auto client = client_for(server, pair);

    // The cursor 0 is already behind revision 1, so this watch is answered at once without being
    // held.
    auto now = client.get<Json>("/v1/sync/watch?since=0", ANY);
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, (Json{{"rev", 1}, {"changed", true}}));

    // The cursor equals the current revision, so the request blocks and needs its own thread while
    // the test goes on to make the change.
    auto held = std::async(std::launch::async, [&] { return client.get<Json>("/v1/sync/watch?since=1", ANY); });
    // Waits up to two seconds (400 times 5 ms) until the server reports the request as held.
    // Without this, the change could be stored before the watch arrives, and the watch would
    // answer at once without ever having waited.
    for (int i = 0; i < 400 && server.watches_held() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.watches_held(), 1u);
    EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);
    server.add_change("acct-1", subscription("https://two/feed"));
    ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
    auto changed = held.get();
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, (Json{{"rev", 2}, {"changed", true}}));

    // With a short hold the watch runs out while nothing changes; it then answers normally with
    // the same revision and changed false, not with an error.
    server.set_watch_hold(100ms);
    auto quiet = client.get<Json>("/v1/sync/watch?since=2", ANY);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(*quiet, (Json{{"rev", 2}, {"changed", false}}));

    // The hold is far longer than the limits checked below, so an answer within them can only come
    // from the stop and not from the hold running out.
    server.set_watch_hold(60s);
    auto stopped = std::async(std::launch::async, [&] { return client.get<Json>("/v1/sync/watch?since=2", ANY); });
    for (int i = 0; i < 400 && server.watches_held() == 0; ++i) std::this_thread::sleep_for(5ms);
    const auto start = std::chrono::steady_clock::now();
    server.stop();
    ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Catches snapshots that resend what the client holds, page without `more`,
// or drop unknown addresses.
TEST(FakeSyncServerTest, FeedSnapshotsPageByRevision) {
    FakeSyncServer server;
    const TokenSet pair = server.create_account();
    FakeSyncServer::Feed feed;
    feed.feed_id = "f1";
    feed.url = "https://a/feed";
    feed.title = "A";
    feed.stale_reason = "alter Abruf";
    server.put_feed(feed);
    for (int i = 1; i <= 5; ++i)
        server.add_episode(feed.url, {{"episode_id", "e" + std::to_string(i)},
                                      {"audio_url", "https://a/" + std::to_string(i) + ".mp3"},
                                      {"title", "Folge " + std::to_string(i)}});
    server.set_snapshot_page(2);
    auto client = client_for(server, pair);
    // Every request names the known feed and an unknown one, so a single answer shows both the
    // snapshot and the list of unknown addresses.
    auto ask = [&](std::int64_t since) {
        OJson body{{"feeds", OJson::array({OJson{{"url", feed.url}, {"since", since}},
                                           OJson{{"url", "https://unknown/feed"}, {"since", 0}}})}};
        auto answer = client.request<Json>(Method::Post, "/v1/feeds/snapshot", Body(body), ANY);
        EXPECT_TRUE(answer);
        return answer ? *answer : Json();
    };
    Json first = ask(0);
    EXPECT_EQ(first["unknown"], Json::array({"https://unknown/feed"}));
    ASSERT_EQ(first["feeds"].size(), 1u);
    const Json& snap = first["feeds"][0];
    EXPECT_EQ(snap["feed_id"], "f1");
    EXPECT_EQ(snap["stale_reason"], "alter Abruf");
    ASSERT_EQ(snap["episodes"].size(), 2u);
    EXPECT_EQ(snap["episodes"][0]["episode_id"], "e1");
    EXPECT_EQ(snap["more"], true);

    // Continues from the revision of the first page. With two episodes per page, e1 and e2 came
    // first; the loop gets e3 and e4, then e5, and stops when more is false.
    std::int64_t since = snap["rev"].get<std::int64_t>();
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        // Copies the element, because the answer it comes from is a temporary that is gone after
        // this statement.
        Json next = ask(since)["feeds"][0];
        for (const auto& e : next["episodes"]) ids.push_back(e["episode_id"].get<std::string>());
        since = next["rev"].get<std::int64_t>();
        if (!next["more"].get<bool>()) break;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"e3", "e4", "e5"}));
    EXPECT_TRUE(ask(since)["feeds"][0]["episodes"].empty());
}

// Catches a pairing that hands out tokens before approval, twice, or for a
// denied or expired code; the issued pair must work on the sync routes.
TEST(FakeSyncServerTest, DevicePairing) {
    FakeSyncServer server;
    auto client = public_client(server);
    auto start = [&] {
        OJson body{{"protocol", 2}, {"device", {{"name", "Rechner"}, {"platform", "desktop"}}}};
        auto answer = client.post_public<Json>("/v1/auth/device", Body(body), ANY);
        EXPECT_TRUE(answer);
        return answer ? *answer : Json();
    };
    // Polling identifies the pairing by device_code, while the calls that approve, deny or expire
    // it on the server use user_code; both come from the same start answer.
    auto poll = [&](const Json& started) {
        return client.post_public<TokenSet>("/v1/auth/device/token",
                                            Body(OJson{{"device_code", started["device_code"]}}),
                                            server::wire::decode_token_set);
    };

    // An interval of 0 lets the polls below follow each other without waiting.
    server.set_pairing_timing(0, 600);
    Json started = start();
    EXPECT_EQ(started["interval_s"], 0);
    EXPECT_EQ(server.pairings().at(0).device["name"], "Rechner");
    auto pending = poll(started);
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().code, server::ErrorCode::AuthorizationPending);
    // The 7 given here must reach the client as retry_after_s. Slowing down does not end the
    // pairing: it can still be approved and polled successfully afterwards.
    server.slow_down_pairing(started["user_code"], 7);
    auto slow = poll(started);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().code, server::ErrorCode::SlowDown);
    EXPECT_EQ(slow.error().retry_after_s, 7u);
    server.approve_pairing(started["user_code"], "acct-9");
    auto done = poll(started);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->account_id, "acct-9");
    EXPECT_FALSE(done->device_id.empty());
    EXPECT_EQ(server.account_of(done->access_token), "acct-9");
    EXPECT_EQ(poll(started).error().code, server::ErrorCode::NotFound);  // used up

    Json denied = start();
    server.deny_pairing(denied["user_code"]);
    EXPECT_EQ(poll(denied).error().code, server::ErrorCode::PairingDenied);
    Json expired = start();
    server.expire_pairing(expired["user_code"]);
    EXPECT_EQ(poll(expired).error().code, server::ErrorCode::PairingExpired);

    // Applies to the pairing started next: its first two polls are refused and the third returns
    // tokens, without a separate approval call.
    server.approve_pairings_after(2, "acct-2");
    Json automatic = start();
    EXPECT_FALSE(poll(automatic));
    EXPECT_FALSE(poll(automatic));
    auto third = poll(automatic);
    ASSERT_TRUE(third);
    // The public client holds no tokens, so a new client is built from the issued pair to show
    // that the sync route accepts it.
    auto synced = client_for(server, *third);
    EXPECT_TRUE(synced.get<Json>("/v1/sync?protocol=2&since=0&limit=500", ANY));
}

// Catches directory answers that ignore their query keys.
TEST(FakeSyncServerTest, DirectoryListsCategoriesAndSearch) {
    FakeSyncServer server;
    DirectoryFeed news{"1", "Nachrichten", "https://n/feed", "Anna"};
    news.language = "de";
    news.categories = {"News"};
    news.last_published = 10;
    DirectoryFeed talk{"2", "Käse & Talk", "https://t/feed"};
    talk.categories = {"News", "Comedy"};
    talk.last_published = 20;
    DirectoryFeed show{"3", "Show", "https://s/feed"};
    show.language = "en";
    show.categories = {"Comedy"};
    server.set_directory({news, talk, show}, {{"55", "News"}, {"77", "Comedy"}}, true);
    auto client = public_client(server);
    auto ids = [&](const std::string& path) {
        std::vector<std::string> out;
        auto answer = client.get_public<Json>(path, ANY);
        EXPECT_TRUE(answer) << path;
        // Returns an empty list so that the comparison fails too, instead of reading an answer
        // that does not exist.
        if (!answer) return out;
        EXPECT_EQ((*answer)["stale"], true);
        for (const auto& f : (*answer)["feeds"]) out.push_back(f["feed_id"].get<std::string>());
        return out;
    };
    using V = std::vector<std::string>;
    // Recent sorts by last_published, so talk (20) precedes news (10). Talk has no language set
    // and passes every language filter, while show is dropped as English.
    EXPECT_EQ(ids("/v1/discover/recent?lang=de"), (V{"2", "1"}));
    EXPECT_EQ(ids("/v1/discover/trending?lang=en"), (V{"2", "3"}));
    // The category id is resolved to its name: 77 means Comedy, which talk and show carry.
    // Trending keeps the order in which the directory was set.
    EXPECT_EQ(ids("/v1/discover/trending?lang=en&cat=77"), (V{"2", "3"}));
    EXPECT_EQ(ids("/v1/discover/trending?lang=de&cat=55"), (V{"1", "2"}));
    // Similar feeds share a category, and the feed asked about is left out. Show shares Comedy
    // with talk; news, found by its percent-encoded address, shares News with talk.
    EXPECT_EQ(ids("/v1/discover/similar?feed_id=3"), (V{"2"}));
    EXPECT_EQ(ids("/v1/discover/similar?feed_url=https%3A%2F%2Fn%2Ffeed"), (V{"2"}));
    // The query is percent-decoded as UTF-8 before it is matched against the title. The next
    // search finds the author Anna from a lower-case query.
    EXPECT_EQ(ids("/v1/discover/search?q=K%C3%A4se"), (V{"2"}));
    EXPECT_EQ(ids("/v1/discover/search?q=anna"), (V{"1"}));
    auto unknown = client.get_public<Json>("/v1/discover/similar?feed_id=9", ANY);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, server::ErrorCode::NotFound);

    auto categories = client.get_public<Json>("/v1/discover/categories", ANY);
    ASSERT_TRUE(categories);
    EXPECT_EQ((*categories)["categories"], (Json::array({{{"id", "55"}, {"name", "News"}}, {{"id", "77"}, {"name", "Comedy"}}})));
    // The last recorded request is the categories call, which must carry no credentials.
    EXPECT_EQ(server.requests().back().header("Authorization"), std::nullopt);
}

// Catches an account deletion that leaves the account's tokens working.
TEST(FakeSyncServerTest, DeletedAccountRefusesItsTokens) {
    FakeSyncServer server;
    const TokenSet pair = server.create_account();
    server.add_change("acct-1", subscription("https://one/feed"));
    auto client = client_for(server, pair);
    ASSERT_TRUE(client.delete_account("acct-1"));
    EXPECT_TRUE(server.changes("acct-1").empty());
    // Uses the same client, which still holds the deleted account's tokens. The specific error
    // code tells this case from a merely expired login, and the client remembers that its login is
    // lost.
    auto after = client.get<Json>("/v1/sync?protocol=2&since=0&limit=500", ANY);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code, server::ErrorCode::AccountDeleted);
    EXPECT_TRUE(client.auth_lost());
}

}  // namespace
}  // namespace tidelark::testing
