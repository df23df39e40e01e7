/*
 * Drives `engine::run_sync` against a scripted fake sync server and checks both ends of a run: the
 * `SyncOutcome` it hands back and the requests the server logged. A test scripts answers for POST
 * and GET on the sync path, builds a request from the fixture's account and tokens, runs it, then
 * compares. Scripts have to be in place before the run, and a test with several runs clears the
 * log in between where it counts requests. The credential store, the token pair and the list of
 * reported stages are fixture state that such runs share.
 */
#include "core/server/engine.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"

// Records are built with brace lists that leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tidelark::server {
namespace {

using namespace std::chrono_literals;
using testing::FakeSyncServer;
using testing::LoggedRequest;
using testing::SyncReply;

constexpr const char* SYNC = "/v1/sync";

// The number sets both the feed address and the title, so two subscriptions are equal exactly when
// their numbers are. That lets a test recognise a pulled change by value, as with
// `subscription(0)` at the front of the first page.
Change subscription(int k) {
    return Subscription{"https://p.example/" + std::to_string(k), "Show " + std::to_string(k), std::nullopt, false, 0, 1};
}

// The sequence number also picks the subscription, so rows with different numbers have different
// keys. The engine turns it into the mutation id: `row(10)` sent by device "dev-1" becomes
// "dev-1:10".
SyncRow row(std::int64_t seq) {
    Change c = subscription(static_cast<int>(seq));
    return SyncRow{c, "subscription", sync_protocol::entity_key(c), seq};
}

// A pull answer with `count` changes.
std::string page(std::size_t count, std::int64_t rev, bool more, int first = 0) {
    // The changes go through the real serializer and are parsed back into the array, so the pages
    // have the form that the client's strict reader expects.
    nlohmann::json changes = nlohmann::json::array();
    for (std::size_t k = 0; k < count; ++k) {
        changes.push_back(nlohmann::json::parse(*sync_protocol::serialize_change(subscription(first + int(k)))));
    }
    // `current_rev` is set 100 past `rev` for two reasons. A cursor wrongly taken from it shows at
    // once (109 instead of 9), and it stays at or above the cursors used with this helper, so the
    // check for a lost history does not end the pull.
    return nlohmann::json{{"protocol", 2}, {"min_supported_protocol", 1}, {"rev", rev}, {"current_rev", rev + 100},
                          {"changes", changes}, {"more", more}}
        .dump();
}

// Builds a push answer. Its revision is fixed at 1, below the non-zero cursors used with it, so a
// `since` taken from the answer would be noticed. The entity key is always "k", which matches no
// row's real key: only the mutation id can lead back to a row.
std::string ack(const std::vector<std::string>& acked, const nlohmann::json& rejected = nlohmann::json::array()) {
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& id : acked) keys.push_back({{"mutation_id", id}, {"entity", "subscription"}, {"entity_key", "k"}});
    return nlohmann::json{{"protocol", 2}, {"min_supported_protocol", 1}, {"rev", 1}, {"acked", keys},
                          {"rejected", rejected}}
        .dump();
}

// Gives each test its own server, account and in-memory credential store. GoogleTest builds a new
// fixture object per test, so the members carry nothing over between tests, but they do persist
// between several runs inside one test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The installed store is shared beyond this object, so the one it replaces is kept and put
        // back in `TearDown`; otherwise later tests would go on using this test's store.
        previous_ = secrets::install_store(store);
        pair = server.create_account("acct-1", "dev-1");
    }
    void TearDown() override { secrets::install_store(previous_); }

    // The tokens are read from `pair` at the time of the call, so a test that creates a new
    // account must assign `pair` before it builds the request.
    SyncRequest request(std::vector<SyncRow> rows = {}, std::int64_t cursor = 0) {
        SyncRequest r;
        // The added slash tests how the client joins addresses: the request must still arrive at
        // exactly "/v1/sync", since `logged` and `count` look for that path.
        r.base_url = server.base_url() + "/";
        r.account_id = "acct-1";
        r.device_id = "dev-1";
        r.tokens = {pair.access_token, pair.refresh_token};
        r.rows = std::move(rows);
        r.cursor = cursor;
        return r;
    }

    // Stages are appended to `steps` and not cleared here, so a second run in the same test adds
    // to the list of the first.
    SyncOutcome run(SyncRequest r) {
        client::Options options;
        options.connect_timeout = 2s;
        // The short limit keeps a reply that stalls from holding up the test.
        options.total_timeout = 1s;
        auto outcome = engine::run_sync(std::move(r), [this](SyncStep s) { steps.push_back(std::move(s)); }, options);
        // A failed run is recorded without aborting, because the fatal ASSERT macros cannot be
        // used in a function that returns a value. The caller then gets a default outcome, so its
        // checks do not read a missing value.
        EXPECT_TRUE(outcome) << outcome.error().text;
        return outcome ? std::move(*outcome) : SyncOutcome{};
    }

    // Keeps the order in which the requests arrived and leaves out other paths such as the token
    // refresh, so index 1 is the second sync request even when a renewal came between.
    std::vector<LoggedRequest> logged(const std::string& method) {
        std::vector<LoggedRequest> out;
        for (auto& r : server.requests()) {
            if (r.method == method && r.path == SYNC) out.push_back(std::move(r));
        }
        return out;
    }

    FakeSyncServer server;
    // The pair issued when the account was created. A renewal during a run does not update it, so
    // tests can compare it with the tokens in the outcome.
    TokenSet pair;
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    std::vector<SyncStep> steps;

private:
    // The store that was active before the test. It stays the original even when a test installs
    // further stores, because only `SetUp` assigns it.
    std::shared_ptr<secrets::CredentialStore> previous_;
};

// Catches a push request made for nothing, a missing stage, and a first pull
// that does not start from 0 for a device without a cursor.
TEST_F(EngineTest, NothingPendingSendsAuthAndPullingAndOnlyPulls) {
    server.script("GET", SYNC, SyncReply::json(page(0, 9, false)));
    const SyncOutcome out = run(request());

    // With no rows the Pushing stage is left out altogether; it is not reported with a count of 0.
    EXPECT_EQ(steps, (std::vector<SyncStep>{{SyncStep::Auth{}}, {SyncStep::Pulling{}}}));
    EXPECT_EQ(server.count("POST", SYNC), 0u);
    const auto gets = logged("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].query, "protocol=2&since=0&limit=500");
    EXPECT_EQ(gets[0].bearer(), pair.access_token);
    EXPECT_TRUE(out.push_ok);
    EXPECT_TRUE(out.acked.empty());
    EXPECT_TRUE(out.rejected.empty());
    EXPECT_EQ(out.cursor, std::optional<std::int64_t>(9));
    EXPECT_FALSE(out.more);
    EXPECT_FALSE(out.renewed);
    EXPECT_FALSE(out.auth_lost);
    EXPECT_EQ(out.tokens, (Tokens{pair.access_token, pair.refresh_token}));
    EXPECT_TRUE(out.warnings.empty());
}

// Catches acknowledgements matched by position or by the server's entity
// instead of the mutation id, an unknown id that settles a row, a rejection
// without its warning, and a row that ends in two lists or is dropped.
TEST_F(EngineTest, PushSettlesRowsByMutationIdAndLeavesTheRestPending) {
    // The four rejections cover different paths. "dev-1:11" settles a row; the two "dev-9" ids
    // were never sent; "dev-1:12" was already acknowledged in the same answer, which is handled
    // first. Each still adds a warning, so one rejected row comes with four warnings.
    const nlohmann::json rejected = nlohmann::json::array(
        {{{"mutation_id", "dev-1:11"}, {"entity", "subscription"}, {"entity_key", "k11"}, {"code", "conflict"},
          {"message", "zu alt"}},
         {{"mutation_id", "dev-9:1"}, {"entity", "queue"}, {"entity_key", "fremd"}, {"code", "whatever"},
          {"message", "weg"}},
         {{"mutation_id", "dev-1:12"}, {"entity", "subscription"}, {"entity_key", "k12"}, {"code", "conflict"},
          {"message", "doppelt"}},
         {{"mutation_id", "dev-9:2"}, {"entity", "episode"}, {"entity_key", "https://f.example/rss\x1fguid-7"},
          {"code", "conflict"}, {"message", "alt\nneu"}}});
    // 12 is acknowledged twice and then also rejected: it stays acknowledged, once.
    server.script("POST", SYNC, SyncReply::json(ack({"dev-1:12", "dev-1:999", "dev-1:10", "dev-1:12"}, rejected)));
    server.script("GET", SYNC, SyncReply::json(page(1, 80, false)));
    const auto rows = std::vector<SyncRow>{row(10), row(11), row(12), row(13)};
    const SyncOutcome out = run(request(rows, 77));

    EXPECT_EQ(steps, (std::vector<SyncStep>{{SyncStep::Auth{}}, {SyncStep::Pushing{4}}, {SyncStep::Pulling{}}}));
    auto key = [](const SyncRow& r) { return OutboxKey{r.entity, r.entity_key, r.seq}; };
    // The order follows the server's answer, not the rows sent: 12 comes before 10. Row 13 is
    // named nowhere in the answer, so it appears in neither list and stays pending.
    EXPECT_EQ(out.acked, (std::vector<OutboxKey>{key(rows[2]), key(rows[0])}));
    EXPECT_EQ(out.rejected, (std::vector<OutboxKey>{key(rows[1])}));
    // The four are 12, 999, 10 and 12 again, while only two rows were settled.
    EXPECT_EQ(out.pushed, 4u);  // every acknowledgement counts, also those that settle nothing
    EXPECT_EQ(out.warnings, (std::vector<std::string>{"subscription (k11) wurde dauerhaft abgelehnt: zu alt",
                                                      "queue (fremd) wurde dauerhaft abgelehnt: weg",
                                                      "subscription (k12) wurde dauerhaft abgelehnt: doppelt",
                                                      // the sentence is read aloud: no control characters
                                                      "episode (https://f.example/rss | guid-7) wurde dauerhaft "
                                                      "abgelehnt: alt neu"}));
    EXPECT_TRUE(out.push_ok);
    EXPECT_EQ(out.cursor, std::optional<std::int64_t>(80));

    const auto posts = logged("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(posts[0].bearer(), pair.access_token);
    const auto body = posts[0].json();
    // `rfind` with position 0 can match only at the start, so this is a prefix test. It looks at
    // the raw text because parsed JSON would not show the order of the members.
    EXPECT_EQ(posts[0].body.rfind("{\"protocol\":2,\"device_id\":\"dev-1\",\"since\":77,\"changes\":[", 0), 0u);
    ASSERT_EQ(body["changes"].size(), 4u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(body["changes"][k]["mutation_id"], "dev-1:" + std::to_string(rows[k].seq));
        // The change must appear in the body byte for byte as the serializer writes it, directly
        // after its mutation id.
        const std::string sent = "{\"mutation_id\":\"dev-1:" + std::to_string(rows[k].seq) +
                                 "\",\"change\":" + *sync_protocol::serialize_change(rows[k].change) + "}";
        EXPECT_NE(posts[0].body.find(sent), std::string::npos) << sent;
    }
    // The pull starts from the request's cursor 77, not from revision 1 of the push answer.
    EXPECT_EQ(logged("GET").at(0).query, "protocol=2&since=77&limit=500");
}

// Catches chunks larger than the batch limit, a `since` that moves between
// chunks, and a failed chunk after which later chunks are still sent.
TEST_F(EngineTest, PushGoesInChunksOfFiveHundredAndStopsAtTheFirstFailure) {
    std::vector<SyncRow> rows;
    // 1001 rows make two full chunks of 500 and a last one with a single row.
    for (int k = 1; k <= 1001; ++k) rows.push_back(row(k));
    // The answer is built from the request because each chunk carries other ids. A fixed list
    // could settle the rows of one chunk only and would count as unknown ids in the others.
    server.script("POST", SYNC, [](const LoggedRequest& r) {
        std::vector<std::string> ids;
        const nlohmann::json body = r.json();
        for (const auto& m : body["changes"]) ids.push_back(m["mutation_id"]);
        return SyncReply::json(ack(ids));
    });
    server.script("GET", SYNC, SyncReply::json(page(0, 5, false)));
    const SyncOutcome out = run(request(rows, 4));
    const auto posts = logged("POST");
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0].json()["changes"].size(), 500u);
    EXPECT_EQ(posts[1].json()["changes"].size(), 500u);
    EXPECT_EQ(posts[2].json()["changes"].size(), 1u);
    // The first two answers carry revision 1, yet the later chunks still send the cursor 4 the run
    // began with.
    for (const auto& p : posts) EXPECT_EQ(p.json()["since"], 4);
    ASSERT_EQ(out.acked.size(), 1001u) << (out.warnings.empty() ? "" : out.warnings[0]);
    EXPECT_EQ(out.acked.back().seq, 1001);
    EXPECT_EQ(out.pushed, 1001u);

    // A push answered 500: one warning, the rest unsent, nothing settled, the pull still runs.
    server.clear_log();
    steps.clear();
    // Only the POST script is replaced; the GET script from the first half still answers the pull
    // with revision 5.
    server.script("POST", SYNC, SyncReply::error(500, "internal", "Serverfehler"));
    const SyncOutcome failed = run(request(rows, 4));
    EXPECT_EQ(server.count("POST", SYNC), 1u);
    EXPECT_FALSE(failed.push_ok);
    EXPECT_TRUE(failed.acked.empty());
    EXPECT_EQ(failed.warnings, std::vector<std::string>{"Serverfehler"});
    EXPECT_EQ(server.count("GET", SYNC), 1u);
    // A failed push does not hold the cursor back. The unsent rows stay pending on their own,
    // independent of how far the pull has come.
    EXPECT_EQ(failed.cursor, std::optional<std::int64_t>(5));
    EXPECT_FALSE(failed.auth_lost);
}

// Catches paging that stops too early or too late, a cursor taken from
// `current_rev` or from the wrong page, and `more` not taken from the last page.
TEST_F(EngineTest, PullPagesUntilTheServerIsDoneOrFiveHundredAreGathered) {
    struct Page {
        std::size_t count;
        bool more;
    };
    // `requests` is the number of GETs expected, `pulled` the changes gathered over all pages, and
    // `more` the flag of the last page fetched. Pages listed beyond `requests` are there to be
    // noticed if the engine asks for too many.
    struct Case {
        const char* name;
        std::vector<Page> pages;
        std::size_t requests;
        std::size_t pulled;
        bool more;
    };
    // The limit is checked between pages and never cuts one: after 300 changes another page is
    // fetched, and all 600 are kept. An empty page ends the pull even when it says more waits,
    // since asking on without progress might never end.
    const std::vector<Case> cases = {
        {"500 with more", {{500, true}, {1, false}}, 1, 500, true},
        {"300 with more, then 200", {{300, true}, {200, false}}, 2, 500, false},
        {"300 with more twice", {{300, true}, {300, true}, {1, false}}, 2, 600, true},
        {"499 with more, then 1 with more", {{499, true}, {1, true}, {1, false}}, 2, 500, true},
        {"empty page with more", {{0, true}, {1, false}}, 1, 0, true},
        {"single page without more", {{3, false}}, 1, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_log();
        // The counter sits behind a shared pointer because the handler holds its own captures:
        // copies of it count together, and the counter lives as long as the handler stays
        // installed.
        auto calls = std::make_shared<std::size_t>(0);
        server.script("GET", SYNC, [c, calls](const LoggedRequest&) {
            const std::size_t k = (*calls)++;
            // Requests past the end of the list get the last page again. One request too many then
            // fails the count check instead of throwing from `at`.
            const Page p = c.pages.at(std::min(k, c.pages.size() - 1));
            return SyncReply::json(page(p.count, 1000 + std::int64_t(k), p.more, int(k) * 1000));
        });
        const SyncOutcome out = run(request({}, 42));
        const auto gets = logged("GET");
        ASSERT_EQ(gets.size(), c.requests);
        EXPECT_EQ(gets[0].query, "protocol=2&since=42&limit=500");
        for (std::size_t k = 1; k < gets.size(); ++k) {
            // Each request continues from the revision of the page before it: request 1 asks since
            // 1000, the revision of page 0.
            EXPECT_EQ(gets[k].query, "protocol=2&since=" + std::to_string(1000 + k - 1) + "&limit=500");
        }
        EXPECT_EQ(out.pulled.size(), c.pulled);
        if (!out.pulled.empty()) {
            EXPECT_EQ(out.pulled.front(), subscription(0));
        }
        // The last page fetched sets the cursor: two requests give 1001. Taking `current_rev`
        // would give 1101.
        EXPECT_EQ(out.cursor, std::optional<std::int64_t>(1000 + std::int64_t(c.requests) - 1));
        EXPECT_EQ(out.more, c.more);
        EXPECT_TRUE(out.warnings.empty());
    }
}

// Catches a failed page that throws away the pages before it, moves the
// cursor, or ends the run as a lost sign-in; and an unreadable page (one bad
// change) that delivers part of itself.
TEST_F(EngineTest, FailedLaterPageKeepsEarlierPagesButNotTheCursor) {
    struct Case {
        const char* name;
        SyncReply second;
        // Only the beginning is compared, because the text after "Antwort unlesbar: " depends on
        // what went wrong while reading.
        std::string warning_start;
    };
    // The second change names the entity "bookmark", which makes the whole page unreadable. The
    // change before it must not be delivered either, so the count stays at the 300 of the first
    // page.
    const std::string bad_page =
        R"({"protocol":2,"min_supported_protocol":1,"rev":3,"changes":[{"entity":"subscription","feed_url":"u"},)"
        R"({"entity":"bookmark"}],"more":false})";
    const std::vector<Case> cases = {
        {"unavailable", SyncReply::error(503, "unavailable", "Wartung"), "Wartung"},
        {"one unreadable change", SyncReply::json(bad_page), "Antwort unlesbar: "},
        {"cut short", SyncReply::json(page(10, 9, false).substr(0, 200)), "Antwort unlesbar: "},
        {"stalled after the head", SyncReply::json(page(10, 9, false)).stall_after_head(100), "Antwort unlesbar: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_log();
        // This lasting answer is only reached by a third request, which should not happen. If it
        // did, there would be 301 changes and a cursor of 7.
        server.script("GET", SYNC, SyncReply::json(page(1, 7, false)));
        server.script_once("GET", SYNC, SyncReply::json(page(300, 6, true)));
        server.script_once("GET", SYNC, c.second);
        // script_once answers are used first, in order.
        const SyncOutcome out = run(request({}, 5));
        EXPECT_EQ(out.pulled.size(), 300u);
        // The first page had revision 6, but a page that is followed by another does not set the
        // cursor. The next run asks from 5 again and receives those 300 changes once more.
        EXPECT_EQ(out.cursor, std::nullopt);
        // The flag still comes from the first page, the last one that could be read.
        EXPECT_TRUE(out.more);
        ASSERT_EQ(out.warnings.size(), 1u);
        EXPECT_EQ(out.warnings[0].rfind(c.warning_start, 0), 0u) << out.warnings[0];
        EXPECT_FALSE(out.auth_lost);
        EXPECT_EQ(server.count("GET", SYNC), 2u);
    }
}

// Catches a renewal that is not repeated, repeated twice, or whose new pair
// does not reach the outcome (it must be stored by the window).
TEST_F(EngineTest, ExpiredTokenRenewsOnceAndRepeatsPushOrPull) {
    for (const std::string method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        server.clear_log();
        // Scripts from the round before are removed first, so that no answer of that round is left
        // for this one.
        server.unscript("POST", SYNC);
        server.unscript("GET", SYNC);
        server.script("POST", SYNC, SyncReply::json(ack({"dev-1:1"})));
        server.script("GET", SYNC, SyncReply::json(page(0, 3, false)));
        // The expired answer is used up by the first request of this method; the repeated request
        // then gets the lasting answer scripted above.
        server.script_once(method, SYNC, SyncReply::error(401, "token_expired", "abgelaufen"));
        // The previous round renewed its tokens, so each round begins with a new pair. Comparing
        // against the old one would no longer show whether this round renewed.
        pair = server.create_account("acct-1", "dev-1");
        store = std::make_shared<secrets::MemoryStore>();  // no pair stored by the round before
        secrets::install_store(store);
        const SyncOutcome out = run(request({row(1)}));

        EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 1u);
        EXPECT_EQ(server.count(method, SYNC), 2u);
        const auto again = logged(method);
        // The repeat must carry the same body, and with it the same mutation ids, so the server
        // can recognise the rows and the acknowledgement still matches.
        EXPECT_EQ(again.at(0).body, again.at(1).body);
        EXPECT_NE(again.at(1).bearer(), pair.access_token);
        EXPECT_TRUE(out.renewed);
        EXPECT_EQ(again.at(1).bearer(), out.tokens.access_token);
        EXPECT_NE(out.tokens.refresh_token, pair.refresh_token);
        EXPECT_EQ(out.acked.size(), 1u);
        EXPECT_EQ(out.cursor, std::optional<std::int64_t>(3));
        EXPECT_TRUE(out.warnings.empty());
    }
}

// Catches a refused sign-in that still pulls, keeps acknowledged rows or
// pulled changes, or loses the renewed pair.
TEST_F(EngineTest, RefusedSignInEndsTheRunWithNothingToApply) {
    struct Case {
        const char* name;
        std::string method;
        SyncReply reply;
        // The GETs expected: 0 when the push is refused, because the run ends before the pull, and
        // 1 when the pull itself is refused.
        std::size_t gets;
    };
    const std::vector<Case> cases = {
        {"push unauthorized", "POST", SyncReply::error(401, "unauthorized", "Abgemeldet"), 0},
        {"push account deleted", "POST", SyncReply::error(403, "account_deleted", "Konto gelöscht"), 0},
        {"pull token reused", "GET", SyncReply::error(401, "token_reused", "Token wiederverwendet"), 1},
        {"pull 401 without body", "GET", SyncReply::empty(401), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_log();
        server.unscript("POST", SYNC);
        server.unscript("GET", SYNC);
        // In the pull cases the push succeeds first, so a row is already acknowledged when the
        // refusal comes. Only then does the check for an empty `acked` show that `finish` discards
        // it.
        server.script("POST", SYNC, c.method == "POST" ? c.reply : SyncReply::json(ack({"dev-1:1"})));
        server.script("GET", SYNC, c.reply);
        const SyncOutcome out = run(request({row(1)}, 5));
        EXPECT_EQ(server.count("GET", SYNC), c.gets);
        EXPECT_TRUE(out.auth_lost);
        EXPECT_FALSE(out.push_ok);
        EXPECT_TRUE(out.acked.empty());
        EXPECT_TRUE(out.rejected.empty());
        EXPECT_TRUE(out.pulled.empty());
        EXPECT_EQ(out.cursor, std::nullopt);
        // Only the presence of a warning is checked, since the 401 without a body brings no
        // message from the server.
        ASSERT_FALSE(out.warnings.empty());
        EXPECT_FALSE(out.renewed);
        EXPECT_EQ(out.tokens, (Tokens{pair.access_token, pair.refresh_token}));
    }
    // Called on its own, `finish` only reads the tokens and the renewed flag from the client, so
    // no server has to listen at this address.
    EXPECT_EQ(engine::finish(SyncOutcome{}, *client::ServerClient::create("http://127.0.0.1:1", {"a", "r"}), "weg")
                  .warnings,
              std::vector<std::string>{"weg"});
}

}  // namespace
}  // namespace tidelark::server

namespace tidelark::server {
namespace {

// Catches a start-over on a server that only says nothing of its revision,
// or whose revision is merely equal to or past the cursor (a new pairing, a
// renewal), and one missed when the account is behind the cursor; and an
// acknowledgement that does not carry the revision its push answer gave.
TEST_F(EngineTest, AccountBehindTheCursorIsReportedAndAcksCarryThePushRevision) {
    struct Case {
        const char* name;
        nlohmann::json current_rev;  // null: the member is left out
        bool lost;
    };
    // All cases run with cursor 20 and the comparison is strict: 3 and 0 are behind it, 20 and 25
    // are not. A revision of 0 that is given counts as behind, while a missing one decides
    // nothing.
    const Case cases[] = {
        {"behind the cursor", 3, true},
        {"empty account", 0, true},
        {"at the cursor", 20, false},
        {"past the cursor", 25, false},
        {"not given", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by hand because `page` always writes a `current_rev`. The page's own revision
        // stays at 20 in all cases, so the result depends on `current_rev` alone.
        nlohmann::json answer = {{"protocol", 2}, {"min_supported_protocol", 1}, {"rev", 20},
                                 {"changes", nlohmann::json::array({nlohmann::json::parse(
                                                 *sync_protocol::serialize_change(subscription(1)))})},
                                 {"more", false}};
        if (!c.current_rev.is_null()) answer["current_rev"] = c.current_rev;
        server.script("GET", SYNC, SyncReply::json(answer.dump()));
        // Revision 17 differs from the cursor and from the pull's revision, both 20, so the value
        // in `acked_revs` can only come from this answer.
        server.script("POST", SYNC, SyncReply::json(nlohmann::json{{"protocol", 2},
                                                                   {"min_supported_protocol", 1},
                                                                   {"rev", 17},
                                                                   {"acked", {{{"mutation_id", "dev-1:4"},
                                                                               {"entity", "subscription"},
                                                                               {"entity_key", "k"}}}}}
                                                        .dump()));
        const SyncOutcome out = run(request({row(4)}, 20));
        EXPECT_EQ(out.history_lost, c.lost);
        // When the history is lost, the change on that page is dropped and the cursor stays unset.
        EXPECT_EQ(out.pulled.size(), c.lost ? 0u : 1u);
        EXPECT_EQ(out.cursor.has_value(), !c.lost);
        // The acknowledgement from the push is kept in the lost cases too, unlike after a refused
        // sign-in.
        ASSERT_EQ(out.acked.size(), 1u);
        EXPECT_EQ(out.acked_revs, std::vector<std::int64_t>{17});
    }
}

}  // namespace
}  // namespace tidelark::server
