#include "app/ui/commands/account_status.h"

#include "app/i18n/i18n.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/trim.h"

namespace tidelark::ui {

std::string account_status_text(Library& library, std::uint8_t lang) {
    // The refused sign-in wins over a stored account: the account is still
    // there, but nothing syncs until the user signs in again.
    auto auth = db::setting(library.db, library::KEY_AUTH_STATE);
    if (auth && *auth && **auth == library::AUTH_REAUTH_REQUIRED) return i18n::tr(lang, "account.reauth_required");
    auto account = db::setting(library.db, library::KEY_ACCOUNT_ID);
    if (account && *account && !trim_white_space(**account).empty()) {
        return i18n::tr(lang, "account.signed_in_as", {{"name", **account}});
    }
    return i18n::tr(lang, "account.signed_out");
}

}  // namespace tidelark::ui
