#pragma once
// What a sync run reports to the window: its stages while it runs and its
// outcome at the end, which the library applies.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/server/records.h"
#include "core/server/sync_protocol.h"

namespace tidelark {

// Changes pushed in one request and pulled per page; the library hands at
// most this many outbox rows to one run.
inline constexpr std::size_t SYNC_BATCH_LIMIT = 500;

// Names one version of one outbox row.
struct OutboxKey {
    std::string entity;
    std::string entity_key;
    std::int64_t seq = 0;

    bool operator==(const OutboxKey&) const = default;
};

struct SyncOutcome {
    std::vector<Change> pulled;  // in the order the server sent them
    // Valid only when `push_ok`: the pushed rows the server took or refused.
    std::vector<OutboxKey> acked;
    // Per entry of `acked`: the `rev` of the push answer that acknowledged
    // it. The server sets it to the account's revision after that push, so
    // every change the account holds up to it is not newer than ours.
    std::vector<std::int64_t> acked_revs;
    std::vector<OutboxKey> rejected;
    Tokens tokens;  // meaningful only when `renewed`
    std::vector<std::string> warnings;
    // The revision pulled up to; set only when the pull ran to its end.
    std::optional<std::int64_t> cursor;
    std::uint64_t pushed = 0;  // acknowledgements the server returned
    bool push_ok = false;    // the push step did not fail
    bool more = false;       // the last page pulled said further changes wait on the server
    bool auth_lost = false;  // the server refused the account
    bool renewed = false;    // the tokens were renewed during the run
    // The server's revision (`current_rev` of the first page) is below the
    // run's cursor: the account does not hold the history this library
    // followed (it was reset or recreated). Nothing was pulled, no cursor.
    bool history_lost = false;
    // Why answers did not decode, in the reader's words: for the log only.
    std::vector<std::string> details;
};

// The stage a running sync has reached.
struct SyncStep {
    struct Auth {
        bool operator==(const Auth&) const = default;
    };
    struct Pushing {
        std::uint64_t count = 0;  // pending changes
        bool operator==(const Pushing&) const = default;
    };
    struct Pulling {
        bool operator==(const Pulling&) const = default;
    };
    struct Applying {
        std::string text;  // not shown
        std::uint64_t index = 0;
        std::uint64_t count = 0;
        bool operator==(const Applying&) const = default;
    };
    struct Feeds {
        std::uint64_t count = 0;
        bool operator==(const Feeds&) const = default;
    };

    std::variant<Auth, Pushing, Pulling, Applying, Feeds> value;

    bool operator==(const SyncStep&) const = default;
};

// Where a running sync reports its stages. A report that cannot be delivered
// (the window is gone) is dropped; the run goes on.
using SyncStageSink = std::function<void(SyncStep)>;

}  // namespace tidelark
