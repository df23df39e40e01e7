#pragma once
// The input of a sync run, prepared on the UI thread: server, account, device,
// tokens, cursor and the oldest outbox rows, parsed. The first run after an
// account was linked first puts the whole synchronised state of the library
// into the outbox (the bootstrap), so that the server learns what existed
// before the link.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/library.h"
#include "core/server/records.h"
#include "core/server/sync_protocol.h"

namespace tidelark {

// One readable outbox row as the sync job pushes it. A deletion travels as
// the `deleted` member of the change.
struct SyncRow {
    Change change;
    std::string entity;
    std::string entity_key;
    std::int64_t seq = 0;

    bool operator==(const SyncRow&) const = default;
};

// The input of one sync run, a copy the job owns.
struct SyncRequest {
    std::string base_url;
    std::string account_id;
    std::string device_id;  // empty when unset
    Tokens tokens;
    std::vector<SyncRow> rows;  // at most SYNC_BATCH_LIMIT, in `seq` order
    std::int64_t cursor = 0;    // 0 when unset or unreadable

    bool operator==(const SyncRequest&) const = default;
};

// `server_bootstrap_state` once the bootstrap has been made.
inline constexpr const char* BOOTSTRAP_DONE = "done";

namespace db {

// Puts every subscription, non-default preference set, queue entry (after
// giving every entry a valid key) and episode with history into the outbox,
// in one transaction (joining an open one). Returns the number of changes
// built; pending rows of the same things are replaced (episode states merged).
Result<std::uint64_t> enqueue_library(Db& db);

}  // namespace db

namespace library {

// No run (none linked, or the account must sign in again), or the request.
// Makes the bootstrap first when it is due; drops and logs outbox rows whose
// payload cannot be read.
Result<std::optional<SyncRequest>> sync_prepare(Library& lib);

// The information line of a bootstrap of `count` changes.
void log_bootstrap_enqueued(std::uint64_t count);

}  // namespace library
}  // namespace tidelark
