// Signing in, deleting the account and the sign-in window's controls, on a
// real library with the credential store in memory and the fake sync server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/i18n/i18n.h"
#include "app/ui/testing/ui_fixture.h"
#include "core/db/outbox.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"
#include "testing/log_capture.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tidelark::testing::FakeSyncServer;
using tidelark::testing::SyncReply;

class AccountCommandTest : public testing::UiStateTest<> {
protected:
    void SetUp() override {
        previous_ = secrets::install_store(store);
        UiStateTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(db::write_setting(library().db, library::KEY_SERVER_URL, server.base_url()));
    }
    void TearDown() override {
        UiStateTest::TearDown();
        secrets::install_store(previous_);
    }

    // Links the device with a fresh account of the server and leaves one change waiting.
    TokenSet sign_in() {
        TokenSet pair = server.create_account("acct-1", "dev-1");
        EXPECT_TRUE(library::store_sign_in(library().db, pair));
        EXPECT_TRUE(db::outbox_subscription(library().db, "https://p.example/feed", "P", false));
        return pair;
    }
    std::string field(StatusField f) const { return view->status(f); }
    std::string en(std::string_view key) const { return i18n::tr(1, key); }

    FakeSyncServer server;
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();

private:
    std::shared_ptr<secrets::CredentialStore> previous_;
};

// Catches a sign-in that keeps the last pairing's code or address, or that
// starts no pairing.
TEST_F(AccountCommandTest, SignInResetsAndShowsTheWindowAndStartsAPairing) {
    state().sign_in_url = "https://old.example/activate";

    state().start_sign_in();

    EXPECT_FALSE(state().sign_in_url);
    EXPECT_THAT(view->calls, ElementsAre("show_sign_in_code()", "show_sign_in_window"));
    EXPECT_THAT(view->sign_in_status, ElementsAre(en("account.pairing_waiting")));
    EXPECT_THAT(spawner->spawned, ElementsAre("pairing"));
    EXPECT_TRUE(poll_timer->running);
}

TEST_F(AccountCommandTest, SignInWithoutItsWindowOnlyWarns) {
    view->sign_in_window = false;
    tidelark::testing::LogCapture log("tidelark::ui");
    state().start_sign_in();
    EXPECT_THAT(spawner->spawned, IsEmpty());
    EXPECT_THAT(log.lines(), ElementsAre("WARN sign-in window was never built"));
    EXPECT_THAT(view->status_history, IsEmpty());
}

// Catches a deletion that sends a request without credentials, or that
// leaves tokens or waiting changes of the deleted account behind.
TEST_F(AccountCommandTest, DeletionSignsOutOnlyAfterTheServerAgreed) {
    state().delete_account();
    EXPECT_EQ(field(StatusField::Announcement), "Not signed in");
    EXPECT_EQ(server.requests().size(), 0u);

    sign_in();
    server.expire_access_tokens();  // one renewal on the way
    state().delete_account();
    EXPECT_EQ(field(StatusField::Announcement), "Not signed in");
    EXPECT_EQ(server.count("DELETE", "/v1/account"), 2u);
    EXPECT_FALSE(server.account_exists("acct-1"));
    EXPECT_TRUE(store->entries().empty());
    EXPECT_EQ(db::outbox_len(library().db), 0);
    auto linked = library::account_state(library().db);
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked, library::AccountState::SignedOut);
}

TEST_F(AccountCommandTest, RefusedDeletionKeepsTheDeviceSignedIn) {
    sign_in();
    server.script("DELETE", "/v1/account", SyncReply::error(401, "account_deleted", "Konto gelöscht"));
    state().delete_account();
    EXPECT_EQ(field(StatusField::Announcement), "Error: Konto gelöscht");
    EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 0u);
    EXPECT_EQ(store->entries().size(), 2u);
    EXPECT_EQ(db::outbox_len(library().db), 1);
}

// The verification address comes from the server: only a web address may
// reach the browser, never a file or a program.
TEST_F(AccountCommandTest, OnlyAWebAddressIsOpened) {
    struct Case {
        std::string address;
        bool browser_starts;
        std::vector<std::string> opened;
        std::string field0;
    };
    const std::vector<Case> cases = {
        {"", true, {}, ""},
        {"https://sync.example/activate?code=AB", true, {"https://sync.example/activate?code=AB"}, ""},
        {"http://127.0.0.1:9/activate", true, {"http://127.0.0.1:9/activate"}, ""},
        {"https://sync.example/activate", false, {"https://sync.example/activate"},
         "Error: https://sync.example/activate"},
        {"file:///etc/passwd", true, {}, "Error: This link cannot be opened"},
        {"HTTPS://sync.example/activate", true, {}, "Error: This link cannot be opened"},
        {" https://sync.example/activate", true, {}, "Error: This link cannot be opened"},
        {"javascript:alert(1)", true, {}, "Error: This link cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        build_state();
        state().sign_in_url = c.address;
        browser->succeeds = c.browser_starts;
        state().open_verification_address();
        EXPECT_EQ(browser->opened, c.opened);
        EXPECT_EQ(field(StatusField::Announcement), c.field0);
    }
}

TEST_F(AccountCommandTest, CopyPutsTheCodeOnTheClipboardAndSelectsIt) {
    state().copy_pairing_code();  // an empty code field: nothing at all
    EXPECT_FALSE(clipboard->text);
    EXPECT_THAT(view->calls, IsEmpty());
    EXPECT_THAT(view->status_history, IsEmpty());

    view->sign_in_code_text = "WXYZ-1234";
    state().copy_pairing_code();
    EXPECT_EQ(clipboard->text, "WXYZ-1234");
    EXPECT_THAT(view->calls, ElementsAre("select_sign_in_code"));
    EXPECT_EQ(field(StatusField::Progress), "Copy code");

    // A clipboard that cannot be opened is not reported; the code is still selected.
    clipboard->succeeds = false;
    view->sign_in_code_text = "NEW-CODE";
    state().copy_pairing_code();
    EXPECT_EQ(clipboard->text, "WXYZ-1234");
    EXPECT_EQ(view->count("select_sign_in_code"), 2u);
    EXPECT_EQ(field(StatusField::Announcement), "");
}

TEST_F(AccountCommandTest, ClosingOnlyHidesTheWindow) {
    state().start_sign_in();
    state().close_sign_in_window();
    EXPECT_EQ(view->calls.back(), "hide_sign_in_window");
    EXPECT_EQ(spawner->pending.size(), 1u) << "the pairing goes on";

    view->sign_in_window = false;
    view->calls.clear();
    state().close_sign_in_window();
    state().open_verification_address();
    state().copy_pairing_code();
    EXPECT_THAT(view->calls, IsEmpty());
}

}  // namespace
}  // namespace tidelark::ui
