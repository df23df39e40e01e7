#include "core/secrets/secrets.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/secrets/memory_store.h"
#include "testing/log_capture.h"
#include "testing/subprocess.h"

using namespace tidelark;
using namespace tidelark::secrets;
namespace fs = std::filesystem;

namespace {

// Installs a fresh memory store for one test and puts the previous one back.
class MemoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = install_store(store_); }
    void TearDown() override { install_store(previous_); }

    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();

private:
    std::shared_ptr<CredentialStore> previous_;
};

std::string error_text(const auto& result) { return result ? std::string("<success>") : result.error().text; }

}  // namespace

// A blank account (also Unicode blanks) must never reach the store: reading
// gives none, deleting succeeds, storing is refused with the exact text.
TEST_F(MemoryStoreTest, BlankAccountNeverTouchesTheStore) {
    for (const char* account : {"", " \t\n", "\u00A0\u2003"}) {
        SCOPED_TRACE(account);
        auto read = read_token(SERVICE_ACCESS, account);
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->has_value());
        EXPECT_TRUE(delete_token(SERVICE_ACCESS, account));
        EXPECT_EQ(error_text(store_token(SERVICE_ACCESS, account, "tok")), "Kein Konto zum Speichern");
        auto pair = read_server_tokens(account);
        ASSERT_TRUE(pair);
        EXPECT_FALSE(pair->access || pair->refresh);
    }
    EXPECT_EQ(store_->calls(), 0);
}

// An account with white space around it must address the same entry as the
// trimmed one; the token itself is stored unchanged, and storing twice keeps
// one entry with the second token.
TEST_F(MemoryStoreTest, AccountIsTrimmedTokenIsNot) {
    ASSERT_TRUE(store_token(SERVICE_ACCESS, "  acc-1\u3000", " erstes "));
    ASSERT_TRUE(store_token(SERVICE_ACCESS, "acc-1", " zweites "));
    const auto entries = store_->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->first, MemoryStore::Key(SERVICE_ACCESS, "acc-1"));
    auto read = read_token(SERVICE_ACCESS, "\tacc-1 ");
    ASSERT_TRUE(read && read->has_value());
    EXPECT_EQ(**read, " zweites ");
    ASSERT_TRUE(delete_token(SERVICE_ACCESS, " acc-1 "));
    EXPECT_TRUE(store_->entries().empty());
}

// A token never stored reads as none and deletes as success (not an error),
// and a pair with only the access entry reads as (access, none).
TEST_F(MemoryStoreTest, MissingEntriesAreNoneNotErrors) {
    auto read = read_token(SERVICE_REFRESH, "acc");
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(delete_token(SERVICE_REFRESH, "acc"));
    ASSERT_TRUE(store_token(SERVICE_ACCESS, "acc", "A"));
    auto pair = read_server_tokens("acc");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->access, "A");
    EXPECT_EQ(pair->refresh, std::nullopt);
}

// The pair is stored refresh first: when that write fails the error comes
// back and the access entry keeps its former value.
TEST_F(MemoryStoreTest, StorePairStopsAtFailedRefreshWrite) {
    ASSERT_TRUE(store_server_tokens("acc", "A1", "R1"));
    EXPECT_EQ(store_->entries().at({SERVICE_REFRESH, "acc"}), "R1");
    store_->fail(MemoryStore::Op::Write, SERVICE_REFRESH, "Datenträger voll");
    EXPECT_EQ(error_text(store_server_tokens("acc", "A2", "R2")), "Token speichern: Datenträger voll");
    EXPECT_EQ(store_->entries().at({SERVICE_ACCESS, "acc"}), "A1");
    EXPECT_EQ(store_->entries().at({SERVICE_REFRESH, "acc"}), "R1");
}

// Each operation has its own error text, an unreachable store its own; a
// failed access read must not go on to read the refresh token.
TEST_F(MemoryStoreTest, FailuresCarryTheirTexts) {
    store_->fail(MemoryStore::Op::Read, SERVICE_ACCESS, "kaputt");
    store_->fail(MemoryStore::Op::Remove, SERVICE_ACCESS, "gesperrt");
    int before = store_->calls();
    EXPECT_EQ(error_text(read_server_tokens("acc")), "Token lesen: kaputt");
    EXPECT_EQ(store_->calls(), before + 1);
    EXPECT_EQ(error_text(delete_token(SERVICE_ACCESS, "acc")), "Token löschen: gesperrt");

    store_->set_unreachable("kein Dienst");
    EXPECT_EQ(error_text(read_token(SERVICE_REFRESH, "acc")), "Schlüsselspeicher: kein Dienst");
    EXPECT_EQ(error_text(store_token(SERVICE_REFRESH, "acc", "t")), "Schlüsselspeicher: kein Dienst");
    EXPECT_EQ(error_text(delete_token(SERVICE_REFRESH, "acc")), "Schlüsselspeicher: kein Dienst");
    before = store_->calls();
    EXPECT_EQ(error_text(read_server_tokens("acc")), "Schlüsselspeicher: kein Dienst");
    EXPECT_EQ(store_->calls(), before + 1);
}

// The length limit counts UTF-16 code units (a character outside the BMP
// counts two), exactly at 1280; a longer token is refused before the store.
TEST_F(MemoryStoreTest, TokenLengthLimitInUtf16Units) {
    std::string emoji;
    for (int i = 0; i < 640; ++i) emoji += "\U0001F3A7";  // 640 × 2 units
    struct Case {
        std::string token;
        bool stored;
    };
    const Case cases[] = {{std::string(1280, 'a'), true},
                          {std::string(1281, 'a'), false},
                          {emoji, true},
                          {emoji + "a", false},
                          {std::string(1280, 'a').replace(0, 2, "ä"), true}};  // 2 bytes, 1 unit
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token.size());
        auto stored = store_token(SERVICE_ACCESS, "acc", c.token);
        EXPECT_EQ(stored.has_value(), c.stored);
        if (!c.stored) {
            EXPECT_EQ(error_text(stored).rfind("Token speichern: ", 0), 0u) << error_text(stored);
        }
    }
}

// The clean-ups delete the (trimmed) entry, pass over blanks, missing entries
// and an unreachable store silently, and log only a failed deletion, once,
// at warn level with the exact text.
TEST_F(MemoryStoreTest, LegacyCleanUpsNeverFailAndLogOnlyRealFailures) {
    tidelark::testing::LogCapture log("tidelark_core::secrets");

    ASSERT_TRUE(store_->write(SERVICE_LEGACY_SYNC, "ute", "pw"));
    ASSERT_TRUE(store_->write(SERVICE_LEGACY_DIRECTORY, "key1", "s"));
    const int before = store_->calls();
    delete_legacy_sync_password("  ");
    delete_legacy_directory_secret("");
    EXPECT_EQ(store_->calls(), before);
    delete_legacy_sync_password(" ute\n");
    delete_legacy_directory_secret("\tkey1");
    EXPECT_TRUE(store_->entries().empty());
    delete_legacy_sync_password("ute");  // no longer there
    store_->set_unreachable("kein Dienst");
    delete_legacy_directory_secret("key1");
    EXPECT_TRUE(log.lines().empty());

    store_->set_unreachable(std::nullopt);
    store_->fail(MemoryStore::Op::Remove, SERVICE_LEGACY_SYNC, "gesperrt");
    store_->fail(MemoryStore::Op::Remove, SERVICE_LEGACY_DIRECTORY, "verweigert");
    delete_legacy_sync_password("ute");
    delete_legacy_directory_secret("key1");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                              "WARN Passwort aus dem Schlüsselspeicher löschen fehlgeschlagen: gesperrt",
                              "WARN Podcastindex-Secret konnte nicht gelöscht werden: verweigert",
                          }));
}

// ------------------------------------------------------ the Secret Service

namespace {

// scripts/test.sh runs the tests in a private D-Bus session with an unlocked
// keyring. Without any session bus (a plain `ctest` on a desktop-less
// machine) these tests are skipped; with a bus they must pass.
bool session_bus_configured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && fs::exists(fs::path(runtime) / "bus");
}

}  // namespace

// Entries written through libsecret must be found again by service and
// account, replaced on a second write, and gone after deletion; and a read of
// another service must not see them.
TEST(SecretServiceStoreTest, RoundTripAgainstTheKeyring) {
    if (!session_bus_configured()) GTEST_SKIP() << "no D-Bus session (scripts/test.sh provides one)";
    auto store = make_secret_service_store();
    const std::string account = "test-account-" + std::to_string(::getpid());
    const std::string service = "TideLark:test";
    ASSERT_TRUE(store->remove(service, account));

    auto written = store->write(service, account, "geheim-1 ü");
    ASSERT_TRUE(written) << written.error().text;
    ASSERT_TRUE(store->write(service, account, "geheim-2 ü"));
    auto read = store->read(service, account);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, std::optional<std::string>("geheim-2 ü"));
    auto other = store->read("TideLark:other", account);
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, std::nullopt);

    auto removed = store->remove(service, account);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    auto again = store->remove(service, account);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    auto gone = store->read(service, account);
    ASSERT_TRUE(gone);
    EXPECT_EQ(*gone, std::nullopt);
}

// Not a test of its own: run by the test below in a fresh process whose
// session bus address points nowhere (the bus connection is a per-process
// singleton, so this cannot run inside an already connected process).
TEST(SecretServiceChild, Unreachable) {
    if (std::getenv("TIDELARK_TEST_SECRETS_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child process";
    install_store(make_secret_service_store());
    for (auto error : {error_text(read_token(SERVICE_ACCESS, "acc")), error_text(store_token(SERVICE_ACCESS, "acc", "t")),
                       error_text(delete_token(SERVICE_ACCESS, "acc")), error_text(read_server_tokens("acc"))}) {
        EXPECT_EQ(error.rfind("Schlüsselspeicher: ", 0), 0u) << error;
        EXPECT_GT(error.size(), std::string("Schlüsselspeicher: ").size());
    }
    delete_legacy_sync_password("ute");  // silently nothing
}

// With no Secret Service reachable every operation must fail promptly with
// the store's text: never a hang, never a fallback that claims success.
TEST(SecretServiceStoreTest, UnreachableBusFailsPromptly) {
    auto result = tidelark::testing::run_self_test(
        "SecretServiceChild.Unreachable",
        {{"TIDELARK_TEST_SECRETS_CHILD", "1"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tidelark-bus"}});
    EXPECT_EQ(result.exit_code(), 0) << result.stdout_text << result.stderr_text;
    EXPECT_NE(result.stdout_text.find("[       OK ] SecretServiceChild.Unreachable"), std::string::npos)
        << result.stdout_text;
    EXPECT_LT(result.elapsed, std::chrono::seconds(5));
}
