/*
 * Checks account_status_text against the settings stored in a library fixture. Each case starts
 * from an empty settings table, writes just the values it names and compares the English sentence,
 * language 1. A last check repeats the lookup in language 0 on what the final case left behind.
 */
#include "app/ui/commands/account_status.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "testing/library_fixture.h"

namespace tidelark::ui {
namespace {

class AccountStatusTest : public tidelark::testing::LibraryTest {};

TEST_F(AccountStatusTest, TheSentenceFollowsTheStoredAccountState) {
    // Catches a refused sign-in shown as signed in, a blank id shown as an
    // account, and an id trimmed before it is shown.
    struct Case {
        const char* name;
        std::optional<std::string> auth_state;
        std::optional<std::string> account;
        std::string expected;
    };
    // An unset optional means that no row is written, which is a different case from an empty or
    // blank text.
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt, "Not signed in"},
        {"linked", "linked", "acct-1", "Signed in as acct-1"},
        {"no state, account", std::nullopt, "acct-1", "Signed in as acct-1"},
        {"refused wins over the account", "reauth_required", "acct-1", "Sign in again — the session has expired"},
        {"refused without account", "reauth_required", std::nullopt, "Sign in again — the session has expired"},
        {"refused compared exactly", " reauth_required", "acct-1", "Signed in as acct-1"},
        {"blank account", "linked", " \t ", "Not signed in"},
        {"empty account", "linked", "", "Not signed in"},
        {"blanks around the id are kept", "linked", "  acct-1 ", "Signed in as   acct-1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, an unset value would inherit the row of the case before: "no state,
        // account" would still find "linked".
        ASSERT_TRUE(db().execute_batch("DELETE FROM settings"));
        if (c.auth_state) {
            ASSERT_TRUE(db::write_setting(db(), library::KEY_AUTH_STATE, *c.auth_state));
        }
        if (c.account) {
            ASSERT_TRUE(db::write_setting(db(), library::KEY_ACCOUNT_ID, *c.account));
        }
        EXPECT_EQ(account_status_text(*lib, 1), c.expected);
    }
    // Relies on the last case's settings still being stored, so a case added at the end changes
    // the id expected here.
    EXPECT_EQ(account_status_text(*lib, 0), i18n::tr(0, "account.signed_in_as", {{"name", "  acct-1 "}}));
}

}  // namespace
}  // namespace tidelark::ui
