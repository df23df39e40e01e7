#pragma once
// What a sync run reports to the window: its stages while it runs and its
// outcome at the end. Minimal form until the sync engine lands; the list of
// pulled changes joins `SyncOutcome` with the change records.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/server/records.h"

namespace tidelark {

// Names one version of one outbox row.
struct OutboxKey {
    std::string entity;
    std::string entity_key;
    std::int64_t seq = 0;

    bool operator==(const OutboxKey&) const = default;
};

struct SyncOutcome {
    std::vector<OutboxKey> acked;
    std::vector<OutboxKey> rejected;
    Tokens tokens;
    std::vector<std::string> warnings;
    std::int64_t cursor = 0;
    std::uint64_t pushed = 0;
    bool pull_ok = false;
    bool more = false;
    bool push_ok = false;
    bool auth_lost = false;
    bool renewed = false;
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

}  // namespace tidelark
