#pragma once
// The request that deletes the user's account on the sync server. The
// settings dialog runs it to completion while the window waits; it reports
// through its return value alone (no message, no guard, no mark) and changes
// nothing on this device: signing out afterwards is the caller's step.

#include <string>

#include <tl/expected.hpp>

#include "core/server/records.h"

namespace tidelark::ui {

// DELETE /v1/account for `account_id` with the access token. An expired access
// token is renewed once and the request sent once more; the renewed pair lives
// only in this call's client and is not stored, because the account it belongs
// to is about to go. Errors are the texts to show after "error.prefix": the
// client's ("HTTP-Client: …", "Server nicht erreichbar: …"), the renewal's, or
// the server's own message. Blocks: run it on a thread of its own.
tl::expected<void, std::string> account_job(std::string base_url, Tokens tokens, std::string account_id);

}  // namespace tidelark::ui
