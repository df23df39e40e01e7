#include "app/jobs/account_job.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"

namespace tidelark::ui {
namespace {

using testing::FakeSyncServer;
using testing::SyncReply;

class AccountJobTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = secrets::install_store(store); }
    void TearDown() override { secrets::install_store(previous_); }

    std::vector<std::string> routes() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }

    FakeSyncServer server;
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();

private:
    std::shared_ptr<secrets::CredentialStore> previous_;
};

// Catches a deletion that is not sent as specified or that is sent twice.
TEST_F(AccountJobTest, DeletesWithOneRequest) {
    const TokenSet pair = server.create_account("acct-1");
    auto deleted = account_job(server.base_url(), {pair.access_token, pair.refresh_token}, "acct-1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(server.account_exists("acct-1"));
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "DELETE");
    EXPECT_EQ(log[0].path, "/v1/account");
    EXPECT_EQ(log[0].bearer(), pair.access_token);
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].body, R"({"account_id":"acct-1"})");
}

// Catches a retry with the spent token, a second renewal, and a renewed pair
// written to the credential store for an account that is being deleted.
TEST_F(AccountJobTest, ExpiredTokenIsRenewedOnceAndTheDeletionRepeatedWithTheNewOne) {
    const TokenSet pair = server.create_account("acct-1");
    server.expire_access_tokens();
    auto deleted = account_job(server.base_url(), {pair.access_token, pair.refresh_token}, "acct-1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(routes(), (std::vector<std::string>{"DELETE /v1/account", "POST /v1/auth/refresh", "DELETE /v1/account"}));
    const auto log = server.requests();
    ASSERT_TRUE(log[2].bearer());
    EXPECT_NE(*log[2].bearer(), pair.access_token);
    EXPECT_FALSE(server.account_exists("acct-1"));
    EXPECT_TRUE(store->entries().empty());
}

// Each refusal ends the deletion with the server's words; only "token_expired"
// is worth one renewal, and nothing is tried a third time.
TEST_F(AccountJobTest, RefusalsEndWithTheServersMessage) {
    struct Case {
        std::string name;
        std::vector<SyncReply> deletes;          // the answers to the DELETEs, in order
        std::optional<SyncReply> refresh;        // the renewal's answer; none: the stateful server's
        std::string error;
        std::vector<std::string> routes;
    };
    const std::string del = "DELETE /v1/account", ref = "POST /v1/auth/refresh";
    const std::vector<Case> cases = {
        {"second 401 after a renewal",
         {SyncReply::error(401, "token_expired", "abgelaufen"), SyncReply::error(401, "unauthorized", "wieder nein")},
         std::nullopt,
         "wieder nein",
         {del, ref, del}},
        {"renewal refused",
         {SyncReply::error(401, "token_expired", "abgelaufen")},
         SyncReply::error(401, "token_reused", "Token schon benutzt"),
         "Token schon benutzt",
         {del, ref}},
        {"account already deleted", {SyncReply::error(401, "account_deleted", "Konto gelöscht")}, std::nullopt,
         "Konto gelöscht", {del}},
        {"not found", {SyncReply::error(404, "not_found", "unbekannt")}, std::nullopt, "unbekannt", {del}},
        {"server error", {SyncReply::error(500, "internal", "kaputt")}, std::nullopt, "kaputt", {del}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSyncServer fresh;
        const TokenSet pair = fresh.create_account("acct-1");
        for (const SyncReply& reply : c.deletes) fresh.script_once("DELETE", "/v1/account", reply);
        if (c.refresh) fresh.script("POST", "/v1/auth/refresh", *c.refresh);

        auto deleted = account_job(fresh.base_url(), {pair.access_token, pair.refresh_token}, "acct-1");
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), c.error);
        std::vector<std::string> seen;
        for (const auto& r : fresh.requests()) seen.push_back(r.method + " " + r.path);
        EXPECT_EQ(seen, c.routes);
        EXPECT_TRUE(fresh.account_exists("acct-1"));
    }
}

// Catches an unreachable server reported as success or with an empty text.
TEST_F(AccountJobTest, UnreachableServerIsATransportFailure) {
    const std::string base = server.base_url();
    server.stop();
    auto deleted = account_job(base, {"a", "r"}, "acct-1");
    ASSERT_FALSE(deleted);
    EXPECT_TRUE(deleted.error().starts_with("Server nicht erreichbar: ")) << deleted.error();
}

}  // namespace
}  // namespace tidelark::ui
