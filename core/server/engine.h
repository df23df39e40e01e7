#pragma once
// One synchronisation run: push the pending outbox changes to the sync
// server in chunks, then pull what other devices changed since the cursor,
// page by page, and hand everything back as a `SyncOutcome` for
// `library::apply_push_result` on the UI thread. The run never touches the
// database and writes no log lines; it reports its stages through a sink.
//
// Every pending row ends as exactly one of: acknowledged (`acked`), refused
// for good (`rejected`), or still pending (named in neither, sent again by a
// later run). The cursor is set only when the pull ran to its end.
//
// Blocking: run it inside a job spawned with `Runtime::spawn_blocking`.

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/library/sync_prepare.h"
#include "core/server/api_error.h"
#include "core/server/client.h"
#include "core/server/sync_messages.h"
#include "core/server/sync_outcome.h"

namespace tidelark::server {

// POST "/v1/sync" with the push body, through the 401 rule; the answer read
// strictly. A body that cannot be written is an error of its own.
ApiResult<PushAck> push_changes(client::ServerClient& client, const PushRequest& request);

// GET one page of changes made elsewhere since `since`, through the 401 rule.
ApiResult<ChangeSet> pull_changes(client::ServerClient& client, std::int64_t since);

namespace engine {

// The run. Fails only when the client cannot be built ("HTTP-Client: {e}");
// every other problem ends in the outcome (warnings, flags). `stages` gets
// Auth, then Pushing (when something is pending), then Pulling.
Result<SyncOutcome> run_sync(SyncRequest request, const SyncStageSink& stages, client::Options options = {});

// Ends a run whose sign-in the server refused: nothing pulled, acknowledged
// or rejected is kept, `message` is the last warning, and the client's
// current token pair goes back with its renewed flag.
SyncOutcome finish(SyncOutcome outcome, const client::ServerClient& client, std::string message);

}  // namespace engine
}  // namespace tidelark::server
