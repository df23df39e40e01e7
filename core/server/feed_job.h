#pragma once
// The mode of a feed job and the server's pointers to the snapshots it
// received, both carried back to the window in the job's result.

#include <cstdint>
#include <string>
#include <variant>

namespace tidelark {

// One feed of the snapshot request: its address and the last server
// revision the library holds of it (0 when none).
struct FeedCursor {
    std::string url;
    std::int64_t since = 0;

    bool operator==(const FeedCursor&) const = default;
};

// The server's feed id and revision of one snapshot received.
struct FeedPointer {
    std::string feed_url;
    std::string server_feed_id;
    std::int64_t server_feed_rev = 0;

    bool operator==(const FeedPointer&) const = default;
};

// Why the feed job runs; handed back unchanged with its result.
struct FeedJobMode {
    struct Refresh {
        // Started by the tick. No initialiser, so that the variant stays
        // default-constructible inside its class; `{}` gives false.
        bool automatic;
        bool operator==(const Refresh&) const = default;
    };
    struct Import {
        std::uint64_t skipped = 0;  // addresses left out as already subscribed
        bool operator==(const Import&) const = default;
    };
    struct Subscribe {
        bool operator==(const Subscribe&) const = default;
    };
    struct Preview {
        std::string url;
        bool operator==(const Preview&) const = default;
    };

    std::variant<Refresh, Import, Subscribe, Preview> value;

    bool operator==(const FeedJobMode&) const = default;
};

}  // namespace tidelark
