#include "core/server/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"
#include "testing/log_capture.h"

namespace tidelark::server::watch {
namespace {

using namespace std::chrono_literals;
using testing::FakeSyncServer;
using testing::LoggedRequest;
using testing::SyncReply;

constexpr const char* WATCH = "/v1/sync/watch";

// A memory credential store for the test's life.
struct MemorySecrets {
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    std::shared_ptr<secrets::CredentialStore> previous = secrets::install_store(store);
    ~MemorySecrets() { secrets::install_store(previous); }
};

WatchRequest plan_for(const FakeSyncServer& server, std::int64_t cursor = 7) {
    return {server.base_url(), "acct-1", {"access-1", "refresh-1"}, cursor};
}

// Catches a wrong mapping of any answer: each row is one way a watch can end.
TEST(WatchRevision, MapsEveryAnswerToItsOutcome) {
    MemorySecrets secrets;
    struct Case {
        std::string name;
        SyncReply reply;
        WatchOutcome expected;
    };
    const Case cases[] = {
        {"changed", SyncReply::json(R"({"rev": 42, "changed": true})"), {WatchOutcome::Changed{42}}},
        {"changed absent", SyncReply::json(R"({"rev": 42})"), {WatchOutcome::Unchanged{}}},
        {"unchanged with an extra key", SyncReply::json(R"({"rev": 42, "changed": false, "extra": [1, 2]})"),
         {WatchOutcome::Unchanged{}}},
        {"403 with an empty body", SyncReply::empty(403),
         {WatchOutcome::AuthRequired{"Server antwortete mit 403 Forbidden"}}},
        {"404 as an HTML page", SyncReply::text(404, "<html>nicht da</html>", "text/html"), {WatchOutcome::NotFound{}}},
        {"404 with the error body", SyncReply::error(404, "not_found", "weg"), {WatchOutcome::NotFound{}}},
        {"500 internal", SyncReply::error(500, "internal", "Datenbank weg"), {WatchOutcome::Failed{"Datenbank weg"}}},
        {"401 account deleted", SyncReply::error(401, "account_deleted", "Konto gelöscht"),
         {WatchOutcome::AuthRequired{"Konto gelöscht"}}},
        {"401 token reused", SyncReply::error(401, "token_reused", "wiederverwendet"),
         {WatchOutcome::AuthRequired{"wiederverwendet"}}},
        {"429 rate limited", SyncReply::error(429, "rate_limited", "langsam", 30), {WatchOutcome::Failed{"langsam"}}},
    };
    FakeSyncServer server;
    for (const auto& c : cases) {
        server.script("GET", WATCH, c.reply);
        EXPECT_EQ(watch_revision(plan_for(server)), c.expected) << c.name;
    }
}

// Catches answers the strict reader must refuse: a missing rev, null, a fraction, an integer beyond 64 bits.
TEST(WatchRevision, UnreadableTicksFail) {
    MemorySecrets secrets;
    FakeSyncServer server;
    for (const char* body : {R"({"changed": true})", R"({"rev": null})", R"({"rev": 4.0})",
                             R"({"rev": 9223372036854775808})", R"({"rev": 1, "changed": null})",
                             R"({"rev": 1, "changed": 1})", R"({"rev": 1, "rev": 2})", R"({"rev": 1} x)", "",
                             "[42, true]"}) {
        server.script("GET", WATCH, SyncReply::json(std::string(body)));
        const WatchOutcome outcome = watch_revision(plan_for(server));
        const auto* failed = std::get_if<WatchOutcome::Failed>(&outcome.value);
        ASSERT_NE(failed, nullptr) << body;
        EXPECT_EQ(failed->text.rfind("Antwort unlesbar: ", 0), 0u) << body << " -> " << failed->text;
    }
}

// Catches a cursor written in another form, a second request, or a missing bearer token.
TEST(WatchRevision, SendsOneGetWithTheCursorAsSignedDecimal) {
    MemorySecrets secrets;
    FakeSyncServer server;
    server.script("GET", WATCH, SyncReply::json(R"({"rev": 1})"));
    for (std::int64_t cursor : {std::int64_t{0}, std::int64_t{-5}, INT64_MAX}) {
        server.clear_log();
        watch_revision(plan_for(server, cursor));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].path, WATCH);
        EXPECT_EQ(requests[0].query, "since=" + std::to_string(cursor));
        EXPECT_EQ(requests[0].bearer(), "access-1");
        EXPECT_EQ(requests[0].body, "");
    }
}

// Catches a hold past the client's time-out that hangs, and a connection lost mid-hold taken as an answer.
TEST(WatchRevision, AHoldPastTheTimeOutOrADroppedConnectionFails) {
    MemorySecrets secrets;
    FakeSyncServer server;
    client::Options quick;
    quick.total_timeout = 500ms;

    server.script("GET", WATCH, SyncReply::json(R"({"rev": 1, "changed": true})").with_delay(3000ms));
    const auto start = std::chrono::steady_clock::now();
    WatchOutcome held = watch_revision(plan_for(server), quick);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    auto* failed = std::get_if<WatchOutcome::Failed>(&held.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text.rfind("Server nicht erreichbar: ", 0), 0u) << failed->text;
    server.release_stalls();

    server.script("GET", WATCH, SyncReply::cut_connection().with_delay(200ms));
    WatchOutcome dropped = watch_revision(plan_for(server));
    failed = std::get_if<WatchOutcome::Failed>(&dropped.value);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->text.rfind("Server nicht erreichbar: ", 0), 0u) << failed->text;
}

// A watch answered with a scripted tick, but only for a valid token: the stateful server decides.
void script_guarded_tick(FakeSyncServer& server, std::string tick) {
    server.script("GET", WATCH, [&server, tick](const LoggedRequest& r) {
        if (auto refused = server.auth_failure(r)) return *refused;
        return SyncReply::json(tick);
    });
}

// Catches a renewal that is not repeated, or a renewed pair that is not stored after the watch.
TEST(WatchRevision, ExpiredTokenIsRenewedOnceAndTheNewPairStored) {
    MemorySecrets secrets;
    FakeSyncServer server;
    const TokenSet issued = server.create_account("acct-1", "dev-1");
    server.expire_access_tokens();
    script_guarded_tick(server, R"({"rev": 9, "changed": true})");

    WatchRequest plan{server.base_url(), "acct-1", {issued.access_token, issued.refresh_token}, 3};
    EXPECT_EQ(watch_revision(plan), (WatchOutcome{WatchOutcome::Changed{9}}));
    EXPECT_EQ(server.count("GET", WATCH), 2u);
    EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 1u);
    auto stored = secrets::read_server_tokens("acct-1");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->refresh && stored->access);
    EXPECT_NE(*stored->refresh, issued.refresh_token);
    EXPECT_EQ(server.account_of(*stored->access), "acct-1");  // the pair the server issued last
}

// Catches a store failure that changes the outcome or goes unlogged.
TEST(WatchRevision, AFailedStoreOfTheRenewedPairIsLoggedAndTheOutcomeKept) {
    MemorySecrets secrets;
    FakeSyncServer server;
    const TokenSet issued = server.create_account("acct-1", "dev-1");
    server.expire_access_tokens();
    script_guarded_tick(server, R"({"rev": 9, "changed": true})");
    // The renewal cannot store the new pair either: it ends the request as a lost sign-in.
    secrets.store->fail(secrets::MemoryStore::Op::Write, secrets::SERVICE_REFRESH, "gesperrt");

    testing::LogCapture log("tidelark_core::server::watch");
    WatchRequest plan{server.base_url(), "acct-1", {issued.access_token, issued.refresh_token}, 3};
    const WatchOutcome outcome = watch_revision(plan);
    EXPECT_EQ(outcome, (WatchOutcome{WatchOutcome::AuthRequired{
                           std::string(client::renewal_store_failed_text())}}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("WARN Erneuerte Anmeldedaten nach dem Revisions-Watch nicht abgelegt: ", 0), 0u)
        << log.lines()[0];
}

// Catches a mapping that lets a lost sign-in pass as an ordinary failure.
TEST(WatchOutcomeOf, AnyErrorAfterTheSignInWasLostIsAuthRequired) {
    const ApiResult<RevisionTick> not_found = tl::unexpected(ApiError{ErrorCode::NotFound, "weg", {}});
    const ApiResult<RevisionTick> internal = tl::unexpected(ApiError{ErrorCode::Internal, "kaputt", {}});
    EXPECT_EQ(outcome_of(not_found, false), (WatchOutcome{WatchOutcome::NotFound{}}));
    EXPECT_EQ(outcome_of(not_found, true), (WatchOutcome{WatchOutcome::AuthRequired{"weg"}}));
    EXPECT_EQ(outcome_of(internal, true), (WatchOutcome{WatchOutcome::AuthRequired{"kaputt"}}));
    EXPECT_EQ(outcome_of(RevisionTick{5, true}, true), (WatchOutcome{WatchOutcome::Changed{5}}));
}

}  // namespace
}  // namespace tidelark::server::watch
