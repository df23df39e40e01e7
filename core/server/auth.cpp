/*
 * Saves a client's token pair under the given account once its renewed flag is set, passing the
 * store's result through.
 */
#include "core/server/auth.h"

#include "core/secrets/secrets.h"

namespace tidelark::server::auth {

Result<void> persist_renewed_tokens(std::string_view account_id, const client::ServerClient& client) {
    if (!client.renewed()) return {};
    const Tokens pair = client.tokens();
    return secrets::store_server_tokens(account_id, pair.access_token, pair.refresh_token);
}

}  // namespace tidelark::server::auth
