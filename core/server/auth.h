#pragma once
// Storing a token pair that a job's client renewed, after the job's requests.

#include <string_view>

#include "core/error.h"
#include "core/server/client.h"

namespace tidelark::server::auth {

// When the client renewed its pair: stores it for `account_id` in the
// credential store (refresh token, then access token); otherwise reads and
// writes nothing. Returns the store's first failure; logs nothing (the caller
// does) and leaves the client's flag set.
Result<void> persist_renewed_tokens(std::string_view account_id, const client::ServerClient& client);

}  // namespace tidelark::server::auth
