#pragma once
// The revision watch: one long poll that asks the sync server whether the
// account's data changed after the client's sync cursor. The server may hold
// the request open (up to the client's 60 s total time-out). The answer, or
// the failure, becomes one `WatchOutcome`; the window decides what follows.
// Runs inside the watch job, never on the UI thread; it never touches the
// database.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/library/account.h"
#include "core/server/api_error.h"
#include "core/server/client.h"
#include "core/server/watch_outcome.h"

namespace tidelark {

// The server's answer to a watch.
struct RevisionTick {
    std::int64_t rev = 0;  // the account's current revision on the server
    bool changed = false;  // a change after the request's `since`

    bool operator==(const RevisionTick&) const = default;
};

namespace wire {

inline constexpr std::string_view WATCH_PATH = "/v1/sync/watch";

// "/v1/sync/watch?since=<since>" with `since` as a signed decimal number.
std::string watch_path(std::int64_t since);

// `rev` required, a signed 64-bit integer; `changed` true or false, false
// when absent; null for either, or another type, fails; other keys skipped.
tl::expected<RevisionTick, std::string> decode_revision_tick(const nlohmann::json& value);

}  // namespace wire

namespace server::watch {

// GET "/v1/sync/watch?since=…" with the 401 rule and renewal of the client.
ApiResult<RevisionTick> watch(client::ServerClient& client, std::int64_t since);

// The outcome of one watch call: a tick by its `changed`; an error refusing
// the account, or any error once the client lost the sign-in, as
// `AuthRequired` with its message; `NotFound`; anything else `Failed` with
// its message.
WatchOutcome outcome_of(const ApiResult<RevisionTick>& result, bool auth_lost);

// Builds the client, sends the one watch request, maps its result, and
// stores a renewed token pair (a failure there is logged at warn level and
// changes nothing). Never fails. `options` carries the shutdown token (and
// time-outs in tests).
WatchOutcome watch_revision(const WatchRequest& plan, client::Options options = {});

}  // namespace server::watch
}  // namespace tidelark
