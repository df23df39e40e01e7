#include "app/jobs/account_job.h"

#include <utility>

#include "core/server/client.h"

namespace tidelark::ui {

tl::expected<void, std::string> account_job(std::string base_url, Tokens tokens, std::string account_id) {
    // Built without an account id: a renewal then neither reads nor writes
    // the credential store.
    auto client = server::client::ServerClient::create(std::move(base_url), std::move(tokens));
    if (!client) return tl::unexpected(std::move(client.error().text));
    // The client's delete carries the rule: 401 "token_expired" renews once and
    // repeats once; any other refusal, and the second answer, end it.
    auto deleted = client->delete_account(account_id);
    if (!deleted) return tl::unexpected(std::move(deleted.error().message));
    return {};
}

}  // namespace tidelark::ui
