/*
 * Runs the account functions against a database in a temporary directory and an in-memory
 * credential store, so that both places a sign-in touches can be inspected. The fixture installs
 * the memory store before a test and puts the earlier one back afterwards, and its helpers write
 * and read settings directly, past the functions under test. Rules with many inputs are tables of
 * cases run in a loop, which resets the state a round depends on before using it. Failures are
 * forced by telling the store to refuse one operation or all of them.
 */
#include "core/library/account.h"

#include <gtest/gtest.h>

#include "core/db/outbox.h"
#include "core/db/setting.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using secrets::MemoryStore;
using tidelark::testing::TempDir;

namespace {

using Entries = std::map<MemoryStore::Key, std::string>;

TokenSet sign_in_of(std::string account) {
    TokenSet t;
    t.access_token = "acc-tok";
    t.refresh_token = "ref-tok";
    t.account_id = std::move(account);
    t.device_id = "dev-1";
    return t;
}

class Account : public ::testing::Test {
protected:
    void SetUp() override {
        // install_store hands back the store it replaced, kept for TearDown. Without the swap the
        // tests would write to whatever store was installed before.
        previous_ = secrets::install_store(store);
        auto opened = library::open_at(dir / "library.db");
        ASSERT_TRUE(opened) << opened.error().text;
        lib.emplace(std::move(*opened));
    }
    void TearDown() override { secrets::install_store(previous_); }

    db::Db& db() { return lib->db; }
    void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::write_setting(db(), key, value)); }
    std::optional<std::string> get(std::string_view key) {
        // Keeps a missing row (nullopt) apart from an empty value: sign-out leaves its keys as "",
        // whereas a failed sign-in must not have created them. A read error is recorded as a test
        // failure and then looks like a missing row.
        auto v = db::setting(db(), key);
        EXPECT_TRUE(v);
        return v ? *v : std::nullopt;
    }
    std::int64_t count(const char* table) {
        // The argument is pasted into the SQL as it stands, so a caller may add a condition after
        // the table name, as the search for tokens in the settings does.
        auto stmt = db().prepare_uncached(std::string("SELECT COUNT(*) FROM ") + table);
        EXPECT_TRUE(stmt && stmt->step());
        return stmt->column_int64(0);
    }
    // A linked account with both tokens, one pending change and one deferred one.
    void link(const std::string& account) {
        ASSERT_TRUE(library::store_sign_in(db(), sign_in_of(account)));
        set("server_cursor", "42");
        set("server_bootstrap_state", "done");
        ASSERT_TRUE(db::outbox_subscription(db(), "https://p.example/feed", "P", false));
        ASSERT_TRUE(db().execute_batch("INSERT INTO sync_deferred (entity, entity_key, payload, stored_at) "
                                       "VALUES ('subscription', 'k', '{}', 1)"));
    }

    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    TempDir dir;
    std::optional<Library> lib;

private:
    std::shared_ptr<secrets::CredentialStore> previous_;
};

// Catches tokens written to the settings, or a sign-in that changes the cursor.
TEST_F(Account, SignInStoresTokensOutsideTheDatabase) {
    set("server_cursor", "7");
    ASSERT_TRUE(library::store_sign_in(db(), sign_in_of("konto")));
    // Comparing the whole map also shows that nothing else was stored. Each token has its own
    // service name, with the account id as the second half of the key.
    EXPECT_EQ(store->entries(), (Entries{{{secrets::SERVICE_ACCESS, "konto"}, "acc-tok"},
                                         {{secrets::SERVICE_REFRESH, "konto"}, "ref-tok"}}));
    EXPECT_EQ(get("server_account_id"), "konto");
    EXPECT_EQ(get("server_device_id"), "dev-1");
    EXPECT_EQ(get("server_auth_state"), "linked");
    EXPECT_EQ(get("server_cursor"), "7");
    EXPECT_EQ(count("settings WHERE value LIKE '%-tok%'"), 0);
}

// Catches the wrong token order, or a sign-in that goes on (and marks linked) after a store failure.
TEST_F(Account, SignInStopsAtTheFirstStoreFailure) {
    struct Case {
        const char* failing_service;
        Entries left;
    };
    // The refresh token goes first. If its write fails the store stays empty; if the access write
    // fails, the refresh token already stored remains, as nothing is rolled back.
    const Case cases[] = {
        {secrets::SERVICE_REFRESH, {}},
        {secrets::SERVICE_ACCESS, {{{secrets::SERVICE_REFRESH, "konto"}, "ref-tok"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_service);
        // A new store for each case keeps the refresh token of one round out of the next. TearDown
        // still restores the right store, because previous_ was taken in SetUp and is not touched
        // here.
        auto fresh = std::make_shared<MemoryStore>();
        secrets::install_store(fresh);
        fresh->fail(MemoryStore::Op::Write, c.failing_service, "voll");
        auto done = library::store_sign_in(db(), sign_in_of("konto"));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().text, "Token speichern: voll");
        EXPECT_EQ(fresh->entries(), c.left);
        // Both keys must be absent, not empty: the settings are written only after both tokens are
        // stored, and no round gets that far.
        EXPECT_FALSE(get("server_account_id"));
        EXPECT_FALSE(get("server_auth_state"));
    }
}

// Catches success reported without a credential store, or settings and changes lost on the way.
TEST_F(Account, UnreachableStoreFailsEveryOperationAtOnce) {
    link("konto");
    store->set_unreachable("kein Secret Service");

    auto signed_in = library::store_sign_in(db(), sign_in_of("andere"));
    ASSERT_FALSE(signed_in);
    EXPECT_EQ(signed_in.error().text, "Schlüsselspeicher: kein Secret Service");
    auto tokens = library::server_tokens(db());
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().text, "Schlüsselspeicher: kein Secret Service");
    auto watch = library::sync_state(*lib);
    ASSERT_FALSE(watch);
    auto out = library::sign_out(db());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text, "Schlüsselspeicher: kein Secret Service");

    EXPECT_EQ(get("server_account_id"), "konto");
    EXPECT_EQ(get("server_cursor"), "42");
    EXPECT_EQ(count("sync_outbox"), 1);
    EXPECT_EQ(count("sync_deferred"), 1);
}

// Catches tokens handed out for a blank account or with one token missing.
TEST_F(Account, ServerTokensNeedAnAccountAndBothTokens) {
    auto none = library::server_tokens(db());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    set("server_account_id", " \t ");
    auto blank = library::server_tokens(db());
    ASSERT_TRUE(blank);
    EXPECT_FALSE(*blank);
    // A missing or blank id is answered before the store is asked, so no call has been counted up
    // to here.
    EXPECT_EQ(store->calls(), 0);

    set("server_account_id", "konto");
    ASSERT_TRUE(secrets::store_token(secrets::SERVICE_ACCESS, "konto", "acc-tok"));
    auto half = library::server_tokens(db());
    ASSERT_TRUE(half);
    EXPECT_FALSE(*half);
    auto no_watch = library::sync_state(*lib);
    ASSERT_TRUE(no_watch);
    EXPECT_FALSE(*no_watch);

    ASSERT_TRUE(secrets::store_token(secrets::SERVICE_REFRESH, "konto", "ref-tok"));
    auto both = library::server_tokens(db());
    ASSERT_TRUE(both && *both);
    EXPECT_EQ((*both)->first, "konto");
    EXPECT_EQ((*both)->second, (Tokens{"acc-tok", "ref-tok"}));
}

// Catches sign-out leaving tokens, account keys, pending or deferred changes of the old account behind.
TEST_F(Account, SignOutRemovesEverythingOfTheAccount) {
    link("konto");
    ASSERT_TRUE(library::sign_out(db()));
    EXPECT_TRUE(store->entries().empty());
    for (auto key : {"server_account_id", "server_device_id", "server_cursor", "server_auth_state",
                     "server_bootstrap_state", "server_acked_changes"}) {
        // The keys are emptied, not deleted, so "" is expected and not nullopt. link does not set
        // server_acked_changes itself, yet that key too must end as an existing empty row.
        EXPECT_EQ(get(key), "") << key;
    }
    auto len = db::outbox_len(db());
    ASSERT_TRUE(len);
    EXPECT_EQ(*len, 0);
    EXPECT_EQ(count("sync_deferred"), 0);

    // A blank account deletes no token, yet still clears everything.
    set("server_account_id", "  ");
    ASSERT_TRUE(db::outbox_subscription(db(), "https://p.example/feed", "P", false));
    const int calls = store->calls();
    ASSERT_TRUE(library::sign_out(db()));
    EXPECT_EQ(store->calls(), calls);
    EXPECT_EQ(get("server_account_id"), "");
    EXPECT_EQ(count("sync_outbox"), 0);
}

// Catches a sign-out that clears settings or drops pending changes although a token could not be deleted.
TEST_F(Account, SignOutWithAFailedDeletionChangesNothing) {
    link("konto");
    // Only the refresh deletion fails. The access token may be gone by then, so the checks cover
    // the settings and the two tables, which may be cleared only after both deletions succeed.
    store->fail(MemoryStore::Op::Remove, secrets::SERVICE_REFRESH, "gesperrt");
    auto out = library::sign_out(db());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text, "Token löschen: gesperrt");
    EXPECT_EQ(get("server_account_id"), "konto");
    EXPECT_EQ(get("server_auth_state"), "linked");
    EXPECT_EQ(count("sync_outbox"), 1);
    EXPECT_EQ(count("sync_deferred"), 1);
}

// Catches a new account inheriting the old one's cursor, bootstrap state, pending or deferred changes.
TEST_F(Account, SignInOfAnotherAccountStartsClean) {
    link("konto");
    // Blanks around the id do not make it another account, so the cursor and the deferred change
    // stay as link left them.
    ASSERT_TRUE(library::store_sign_in(db(), sign_in_of(" konto ")));  // the same account, re-authenticated
    EXPECT_EQ(get("server_cursor"), "42");
    EXPECT_EQ(count("sync_deferred"), 1);

    ASSERT_TRUE(library::store_sign_in(db(), sign_in_of("anderes")));
    EXPECT_EQ(get("server_account_id"), "anderes");
    // The key is emptied, not removed, as after a sign-out. A cursor of 42 kept from konto would
    // start the new account at a revision pulled for the old one.
    EXPECT_EQ(get("server_cursor"), "");
    EXPECT_EQ(get("server_bootstrap_state"), "");
    EXPECT_EQ(count("sync_outbox"), 0);
    EXPECT_EQ(count("sync_deferred"), 0);
    // Tokens are keyed by account id, so storing those of anderes overwrites nothing; the old
    // entry has to be deleted on its own.
    EXPECT_FALSE(store->read(secrets::SERVICE_ACCESS, "konto").value_or(std::nullopt));
}

// Catches a scheme added twice or missed, slashes kept, or a blank address not falling back.
TEST(ServerUrl, Normalisation) {
    struct Case {
        const char* stored;
        const char* want;
    };
    const Case cases[] = {
        {"sync.example.org/", "https://sync.example.org"},
        {"  http://sync.example.org///  ", "http://sync.example.org"},
        {"https://sync.example.org/api/", "https://sync.example.org/api"},
        {"HTTPS://sync.example.org", "https://HTTPS://sync.example.org"},
        {"", "https://default.example"},
        {" / ", "https://default.example"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library::normalize_server_url(c.stored, " https://default.example// "), c.want) << c.stored;
    }
    // No scheme is added to the fallback, unlike to a stored address.
    EXPECT_EQ(library::normalize_server_url("", "plain.example/"), "plain.example");
}

// Catches the configured address ignored or not normalised.
TEST_F(Account, ServerUrlReadsTheSetting) {
    auto unset = library::server_url(db());
    ASSERT_TRUE(unset);
    EXPECT_EQ(*unset, library::DEFAULT_SERVER_URL);
    set("server_url", "mein.example/");
    auto configured = library::server_url_configured(*lib);
    ASSERT_TRUE(configured);
    EXPECT_EQ(*configured, "https://mein.example");
}

// Catches a trimmed comparison of "reauth_required" or an unreadable cursor failing the watch.
TEST_F(Account, SyncStateBuildsTheWatchRequest) {
    ASSERT_TRUE(library::store_sign_in(db(), sign_in_of("konto")));
    struct Case {
        const char* auth_state;
        std::optional<const char*> cursor;
        std::optional<std::int64_t> want_cursor;  // none: no watch
    };
    // A cursor that parse_cursor refuses, such as " 42" with its blank, becomes 0 instead of an
    // error, while a negative one passes unchanged. " reauth_required" with a leading blank is not
    // the exact text and still gives a watch; the exact text gives none, even with a good cursor.
    const Case cases[] = {
        {"linked", "42", 42},
        {"linked", "", 0},
        {"linked", " 42", 0},
        {"linked", std::nullopt, 0},
        {" reauth_required", "-3", -3},
        {"reauth_required", "42", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth_state);
        set("server_auth_state", c.auth_state);
        // Removes the row so that the case without a cursor sees a missing key, not the value of
        // the round before.
        ASSERT_TRUE(db().execute_batch("DELETE FROM settings WHERE key = 'server_cursor'"));
        if (c.cursor) set("server_cursor", *c.cursor);
        auto request = library::sync_state(*lib);
        ASSERT_TRUE(request) << request.error().text;
        if (!c.want_cursor) {
            EXPECT_FALSE(*request);
            continue;
        }
        ASSERT_TRUE(*request);
        EXPECT_EQ(**request, (WatchRequest{std::string(library::DEFAULT_SERVER_URL), "konto",
                                           Tokens{"acc-tok", "ref-tok"}, *c.want_cursor}));
    }
}

// Catches a wrong boundary of the 10 s and 60 s rules, or pushes with no account, a refused one or no changes.
TEST_F(Account, PushDueRule) {
    constexpr std::int64_t now = 1'700'000'000;
    struct Case {
        const char* name;
        const char* account;
        const char* auth_state;
        std::optional<std::pair<std::int64_t, std::int64_t>> row;  // changed_at, first_seen ages
        bool want;
    };
    // Either rule is enough: a change 3 s old is too fresh for the quiet rule, but 70 >= 60 on the
    // first-seen age makes the push due. At exactly 10 s it is due as well. The blank and refused
    // accounts carry a row aged 100 s, so only the account state can make them false.
    const Case cases[] = {
        {"5 s old, first seen 5 s ago", "konto", "linked", std::pair{5, 5}, false},
        {"12 s old", "konto", "linked", std::pair{12, 12}, true},
        {"exactly 10 s old", "konto", "linked", std::pair{10, 10}, true},
        {"changed 3 s ago, first seen 70 s ago", "konto", "linked", std::pair{3, 70}, true},
        {"empty outbox", "konto", "linked", std::nullopt, false},
        {"blank account", "  ", "linked", std::pair{100, 100}, false},
        {"refused account", "konto", "reauth_required", std::pair{100, 100}, false},
        {"auth state empty", "konto", "", std::pair{100, 100}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("server_account_id", c.account);
        set("server_auth_state", c.auth_state);
        // At most one row exists per round, so it is both the newest and the oldest change.
        ASSERT_TRUE(db().execute_batch("DELETE FROM sync_outbox"));
        if (c.row) {
            auto insert = db().prepare_uncached(
                "INSERT INTO sync_outbox (entity, entity_key, op, payload, changed_at, seq, first_seen) "
                "VALUES ('subscription', 'k', 'upsert', '{}', ?1, 1, ?2)");
            ASSERT_TRUE(insert);
            insert->bind_all(now - c.row->first, now - c.row->second);
            ASSERT_TRUE(insert->run());
        }
        auto due = library::push_due(*lib, now);
        ASSERT_TRUE(due) << due.error().text;
        EXPECT_EQ(*due, c.want);
    }
}

// Catches a cursor read with blanks, a fraction, hex or overflow.
TEST(ParseCursor, StrictIntegerText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    // The largest 64-bit value is accepted and the next one up is refused, not wrapped or clamped.
    // A sign alone has no digit and is refused; "1.0" and "0x10" fail because of the characters
    // after their first digit.
    const Case cases[] = {
        {"0", 0},
        {"+17", 17},
        {"-17", -17},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(library::parse_cursor(c.text), c.want) << c.text;
}

// Catches a trimmed "reauth_required" test, or a blank account counted as linked.
TEST_F(Account, StateTellsTheThreeApart) {
    struct Case {
        std::optional<const char*> account;
        std::optional<const char*> auth_state;
        library::AccountState want;
    };
    using enum library::AccountState;
    // The exact auth state wins over the account: the last row has an empty id and still expects
    // ReauthRequired. With another auth state, missing or empty included, the result depends on
    // whether the id is blank.
    const Case cases[] = {
        {std::nullopt, std::nullopt, SignedOut},
        {" \t", "linked", SignedOut},
        {"konto", std::nullopt, Linked},
        {"konto", "", Linked},
        {"konto", " reauth_required", Linked},
        {"konto", "reauth_required", ReauthRequired},
        {"", "reauth_required", ReauthRequired},
    };
    for (const auto& c : cases) {
        // Clears both keys so that a case with nullopt really tests a missing row.
        ASSERT_TRUE(db().execute_batch("DELETE FROM settings WHERE key LIKE 'server_%'"));
        if (c.account) set("server_account_id", *c.account);
        if (c.auth_state) set("server_auth_state", *c.auth_state);
        auto state = library::account_state(db());
        ASSERT_TRUE(state);
        EXPECT_EQ(*state, c.want) << c.account.value_or("<unset>") << " / " << c.auth_state.value_or("<unset>");
    }
}

// Catches a wrong text of the HTTP client error.
TEST(HttpClientError, PrefixesTheCause) {
    EXPECT_EQ(library::http_client_error("TLS nicht verfügbar").text, "HTTP-Client: TLS nicht verfügbar");
}

}  // namespace
