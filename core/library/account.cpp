/*
 * Keeps the sync account's state, split between the settings table (account and device id, cursor,
 * auth state) and the credential store, where the tokens are filed under the account id. Signing
 * in writes both and first signs out a different previous account; signing out clears both along
 * with the queued changes. From that state the remaining functions decide whether the library is
 * linked, gather what a sync request needs and tell when local changes should be pushed. Database
 * and credential errors are passed to the caller, while a missing account or token is an ordinary
 * empty answer.
 */
#include "core/library/account.h"

#include "core/clock.h"
#include "core/db/outbox.h"
#include "core/db/setting.h"
#include "core/secrets/secrets.h"
#include "core/settings/settings.h"
#include "core/trim.h"

namespace tidelark::library {

namespace {

// Both statements empty the whole table, whichever account a row was recorded under.
constexpr const char* CLEAR_OUTBOX = "DELETE FROM sync_outbox";
constexpr const char* CLEAR_DEFERRED = "DELETE FROM sync_deferred";

// Absent and white-space-only count alike, because sign_out overwrites the settings with empty
// text instead of deleting them.
bool blank(const std::optional<std::string>& text) { return !text || trim_white_space(*text).empty(); }

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

Result<bool> reauth_required(db::Db& db) {
    auto state = db::setting(db, KEY_AUTH_STATE);
    if (!state) return fail(state.error());
    return *state == AUTH_REAUTH_REQUIRED;
}

Result<void> run(db::Db& db, const char* sql) {
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return fail(stmt.error());
    return stmt->run();
}

}  // namespace

Result<AccountState> account_state(db::Db& db) {
    auto reauth = reauth_required(db);
    if (!reauth) return fail(reauth.error());
    // Tested before the account id, which may still be stored while a new sign-in is needed.
    if (*reauth) return AccountState::ReauthRequired;
    auto account = db::setting(db, KEY_ACCOUNT_ID);
    if (!account) return fail(account.error());
    return blank(*account) ? AccountState::SignedOut : AccountState::Linked;
}

Result<void> store_sign_in(db::Db& db, const TokenSet& sign_in) {
    // Another account taking over must not inherit the previous account's
    // cursor, bootstrap state, pending or deferred changes: they would be
    // pulled from the wrong revision, applied to this library or uploaded to
    // the new account. Clear them (and the old tokens) as a sign-out would.
    auto previous = db::setting(db, KEY_ACCOUNT_ID);
    if (!previous) return fail(previous.error());
    // Ids are compared trimmed, so surrounding white space alone does not make it another account
    // and the cursor and pending changes survive a repeated sign-in.
    if (!blank(*previous) &&
        trim_white_space(**previous) != trim_white_space(sign_in.account_id)) {
        if (auto out = sign_out(db); !out) return out;
    }
    // The tokens go first: if the credential store fails, no new account id has been written that
    // would look linked without having tokens.
    if (auto stored = secrets::store_server_tokens(sign_in.account_id, sign_in.access_token, sign_in.refresh_token);
        !stored) {
        return stored;
    }
    if (auto w = db::write_setting(db, KEY_ACCOUNT_ID, sign_in.account_id); !w) return w;
    if (auto w = db::write_setting(db, KEY_DEVICE_ID, sign_in.device_id); !w) return w;
    // Written last, so after a required re-authentication account_state keeps answering
    // ReauthRequired until tokens and ids are in place.
    return db::write_setting(db, KEY_AUTH_STATE, AUTH_LINKED);
}

Result<std::optional<std::pair<std::string, Tokens>>> server_tokens(db::Db& db) {
    using Answer = std::optional<std::pair<std::string, Tokens>>;
    auto account = db::setting(db, KEY_ACCOUNT_ID);
    if (!account) return fail(account.error());
    if (blank(*account)) return Answer();
    // The stored text goes as it is; the credential store trims it itself.
    auto tokens = secrets::read_server_tokens(**account);
    if (!tokens) return fail(tokens.error());
    // One token without the other counts as not signed in, not as an error.
    if (!tokens->access || !tokens->refresh) return Answer();
    return Answer(std::in_place, std::move(**account), Tokens{std::move(*tokens->access), std::move(*tokens->refresh)});
}

Result<void> sign_out(db::Db& db) {
    auto account = db::setting(db, KEY_ACCOUNT_ID);
    if (!account) return fail(account.error());
    // The tokens are deleted while the account id is still stored, since it is the key to them. If
    // a deletion fails, the id stays and the sign-out can be repeated.
    if (*account) {
        if (auto d = secrets::delete_token(secrets::SERVICE_ACCESS, **account); !d) return d;
        if (auto d = secrets::delete_token(secrets::SERVICE_REFRESH, **account); !d) return d;
    }
    // The server address is not in this list and outlives the sign-out.
    for (auto key : {KEY_ACCOUNT_ID, KEY_DEVICE_ID, KEY_CURSOR, KEY_AUTH_STATE, KEY_BOOTSTRAP_STATE, KEY_ACKED_CHANGES}) {
        if (auto w = db::write_setting(db, key, ""); !w) return w;
    }
    if (auto cleared = run(db, CLEAR_OUTBOX); !cleared) return cleared;
    // Changes pulled for this account and kept for later must not be applied
    // (and then uploaded) under the next one.
    return run(db, CLEAR_DEFERRED);
}

std::string normalize_server_url(std::string_view stored, std::string_view fallback) {
    const std::string_view text = without_trailing_slashes(trim_white_space(stored));
    if (text.empty()) return std::string(without_trailing_slashes(trim_white_space(fallback)));
    if (text.starts_with("http://") || text.starts_with("https://")) return std::string(text);
    return "https://" + std::string(text);
}

Result<std::string> server_url(db::Db& db) {
    auto stored = db::setting(db, KEY_SERVER_URL);
    if (!stored) return fail(stored.error());
    return normalize_server_url(stored->value_or(""), DEFAULT_SERVER_URL);
}

Result<std::string> server_url_configured(Library& lib) { return server_url(lib.db); }

Result<std::optional<WatchRequest>> sync_state(Library& lib) {
    auto reauth = reauth_required(lib.db);
    if (!reauth) return fail(reauth.error());
    // Stored tokens are not handed out while re-authentication is pending, even if both are still
    // there.
    if (*reauth) return std::optional<WatchRequest>();
    auto account = server_tokens(lib.db);
    if (!account) return fail(account.error());
    if (!*account) return std::optional<WatchRequest>();
    auto base_url = server_url_configured(lib);
    if (!base_url) return fail(base_url.error());
    auto cursor = db::setting(lib.db, KEY_CURSOR);
    if (!cursor) return fail(cursor.error());
    WatchRequest request;
    request.base_url = std::move(*base_url);
    request.account_id = std::move((*account)->first);
    request.tokens = std::move((*account)->second);
    // An absent or unparsable cursor becomes 0 instead of failing the request.
    request.cursor = (*cursor ? parse_cursor(**cursor) : std::nullopt).value_or(0);
    return std::optional<WatchRequest>(std::move(request));
}

Result<bool> push_due(Library& lib, std::int64_t now) {
    auto state = account_state(lib.db);
    if (!state) return fail(state.error());
    if (*state != AccountState::Linked) return false;
    auto stats = db::outbox_stats(lib.db);
    if (!stats) return fail(stats.error());
    if (stats->count == 0) return false;
    // Written so that no stored time can overflow the subtraction.
    return stats->newest_changed_at <= now - PUSH_QUIET_SECS || stats->oldest_first_seen <= now - PUSH_MAX_WAIT_SECS;
}

Result<bool> push_due(Library& lib) { return push_due(lib, unix_now_secs()); }

std::optional<std::int64_t> parse_cursor(std::string_view text) { return settings::parse_integer(text); }

Error http_client_error(std::string_view cause) { return Error::message("HTTP-Client: " + std::string(cause)); }

}  // namespace tidelark::library
