#pragma once
// The link between this device and an account at the sync server: the
// account id, device id and sign-in state in the settings, the two tokens in
// the operating system's credential store (never in the database), the
// server's base address, what the revision watch needs, and when pending
// changes should be pushed without waiting for the sync interval.
//
// Account states, as every reader tells them apart:
//   signed out                  `server_account_id` unset or blank
//   re-authentication required  `server_auth_state` exactly "reauth_required"
//   linked                      otherwise
//
// Everything runs on the UI thread. Errors are the database error of a failed
// statement or the credential store's error, passed on unchanged; nothing is
// retried.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/library.h"
#include "core/server/records.h"

namespace tidelark {

// The input of one revision watch, a copy the job owns.
struct WatchRequest {
    std::string base_url;
    std::string account_id;  // as stored
    Tokens tokens;
    std::int64_t cursor = 0;  // the server revision pulled up to; 0 when unknown

    bool operator==(const WatchRequest&) const = default;
};

namespace library {

// The sync server's built-in base address (HTTPS, no trailing slash).
inline constexpr std::string_view DEFAULT_SERVER_URL = "https://sync.tidelark.app";

// Settings keys of the account.
inline constexpr std::string_view KEY_ACCOUNT_ID = "server_account_id";
inline constexpr std::string_view KEY_DEVICE_ID = "server_device_id";
inline constexpr std::string_view KEY_AUTH_STATE = "server_auth_state";
inline constexpr std::string_view KEY_CURSOR = "server_cursor";
inline constexpr std::string_view KEY_BOOTSTRAP_STATE = "server_bootstrap_state";
inline constexpr std::string_view KEY_SERVER_URL = "server_url";
// This device's changes the server acknowledged, each with the revision of the
// push that took it, until a pull has passed that revision (see sync_apply.h).
inline constexpr std::string_view KEY_ACKED_CHANGES = "server_acked_changes";
// `server_auth_state` after a sign-in, and after the server refused the account.
inline constexpr std::string_view AUTH_LINKED = "linked";
inline constexpr std::string_view AUTH_REAUTH_REQUIRED = "reauth_required";

// A push is due when the newest pending change is this old ...
inline constexpr std::int64_t PUSH_QUIET_SECS = 10;
// ... or the oldest has waited this long.
inline constexpr std::int64_t PUSH_MAX_WAIT_SECS = 60;

enum class AccountState { SignedOut, ReauthRequired, Linked };
// The account state by the rule above ("reauth_required" compared as stored,
// without trimming), for the status label and the automatic sync.
Result<AccountState> account_state(db::Db& db);

// Stores a completed sign-in: the refresh token, then the access token (under
// the account id), then `server_account_id`, `server_device_id` and
// `server_auth_state` = "linked". Stops at the first failure; what was stored
// before it stays. Leaves the cursor and the bootstrap state alone.
Result<void> store_sign_in(db::Db& db, const TokenSet& sign_in);

// The stored account id and both of its tokens; absent when signed out or
// when either token is missing from the credential store.
Result<std::optional<std::pair<std::string, Tokens>>> server_tokens(db::Db& db);

// Deletes both tokens of the stored account (when either deletion fails,
// nothing else changes), then empties the five account keys, the outbox and
// the deferred remote changes: nothing pulled or written for one account may
// reach another.
Result<void> sign_out(db::Db& db);

// The base address from a stored text: trimmed, trailing "/" removed,
// "https://" put in front unless it starts with exactly "http://" or
// "https://"; a text that leaves nothing gives the default (trimmed and
// without trailing "/", nothing added).
std::string normalize_server_url(std::string_view stored, std::string_view fallback);
// The normalised `server_url` setting, with DEFAULT_SERVER_URL as the default.
Result<std::string> server_url(db::Db& db);
Result<std::string> server_url_configured(Library& lib);

// What the revision watch needs; absent when re-authentication is required
// or no account with both tokens is linked.
Result<std::optional<WatchRequest>> sync_state(Library& lib);

// Whether pending changes should be pushed now (Unix seconds): only while
// linked and the outbox is not empty, when its newest change is at least
// PUSH_QUIET_SECS old or its oldest has waited at least PUSH_MAX_WAIT_SECS.
Result<bool> push_due(Library& lib, std::int64_t now);
Result<bool> push_due(Library& lib);  // now from the clock
// The same at the clock's now, under the name the window's tick uses.
inline Result<bool> sync_status(Library& lib) { return push_due(lib); }

// An optional "+" or "-" and at least one decimal digit, nothing else, that
// fits into 64 bits.
std::optional<std::int64_t> parse_cursor(std::string_view text);

// The error of a server client whose HTTP client cannot be built.
Error http_client_error(std::string_view cause);

}  // namespace library
}  // namespace tidelark
