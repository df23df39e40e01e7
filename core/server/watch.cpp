/*
 * Carries one long poll from request to outcome: the cursor goes into the query string, the JSON
 * reply is decoded strictly into a tick, and tick or error is mapped to a single outcome. The
 * mapping needs the client's sign-in state as it stands after the request, so the request runs
 * first. Storing renewed tokens comes last and cannot alter the outcome.
 */
#include "core/server/watch.h"

#include <climits>
#include <utility>

#include "core/log.h"
#include "core/server/auth.h"
#include "core/server/wire.h"

namespace tidelark {

namespace wire {

std::string watch_path(std::int64_t since) { return std::string(WATCH_PATH) + "?since=" + std::to_string(since); }

tl::expected<RevisionTick, std::string> decode_revision_tick(const nlohmann::json& value) {
    if (!value.is_object()) return tl::unexpected(std::string("die Antwort ist kein JSON-Objekt"));
    RevisionTick tick;
    auto rev = value.find("rev");
    if (rev == value.end()) return tl::unexpected(std::string("Mitglied \"rev\" fehlt"));
    // Integers above the signed range come as unsigned, beyond 64 bits as
    // floating point: both are refused, as are fractions and null.
    if (rev->is_number_unsigned() && rev->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        tick.rev = static_cast<std::int64_t>(rev->get<std::uint64_t>());
    } else if (rev->is_number_integer() && !rev->is_number_unsigned()) {
        // The parser also reports unsigned values as integers, so the second test keeps
        // 9223372036854775808 from wrapping to a negative revision here. Negative numbers such as
        // -5 take this branch; 42 parses as unsigned and took the one above.
        tick.rev = rev->get<std::int64_t>();
    } else {
        return tl::unexpected(std::string("Mitglied \"rev\" ist keine ganze Zahl im 64-Bit-Bereich"));
    }
    if (auto changed = value.find("changed"); changed != value.end()) {
        if (!changed->is_boolean()) return tl::unexpected(std::string("Mitglied \"changed\" ist kein Wahrheitswert"));
        tick.changed = changed->get<bool>();
    }
    return tick;
}

}  // namespace wire

namespace server::watch {

ApiResult<RevisionTick> watch(client::ServerClient& client, std::int64_t since) {
    return client.get<RevisionTick>(wire::watch_path(since), wire::decode_revision_tick);
}

WatchOutcome outcome_of(const ApiResult<RevisionTick>& result, bool auth_lost) {
    if (result) {
        if (result->changed) return {WatchOutcome::Changed{result->rev}};
        return {WatchOutcome::Unchanged{}};
    }
    const ApiError& e = result.error();
    // Tested before NotFound, so a 404 after the sign-in was lost gives AuthRequired, not
    // NotFound. A tick has already returned above, whatever `auth_lost` says.
    if (refuses_account(e.code) || auth_lost) return {WatchOutcome::AuthRequired{e.message}};
    if (e.code == ErrorCode::NotFound) return {WatchOutcome::NotFound{}};
    return {WatchOutcome::Failed{e.message}};
}

WatchOutcome watch_revision(const WatchRequest& plan, client::Options options) {
    auto built = client::ServerClient::create(plan.base_url, plan.tokens, std::move(options));
    if (!built) return {WatchOutcome::Failed{built.error().text}};
    client::ServerClient client = std::move(*built).with_account(plan.account_id);

    const auto result = watch(client, plan.cursor);
    WatchOutcome outcome = outcome_of(result, client.auth_lost());

    // Runs after failed watches too, since the tokens may have been renewed before the request
    // failed.
    if (auto stored = auth::persist_renewed_tokens(plan.account_id, client); !stored) {
        log::target("tidelark_core::server::watch")
            ->warn("Erneuerte Anmeldedaten nach dem Revisions-Watch nicht abgelegt: {}", stored.error().text);
    }
    return outcome;
}

}  // namespace server::watch
}  // namespace tidelark
