#pragma once
// The server phase of the feed job: the subscribed feeds asked of the sync
// server as snapshots, twenty to a request, each feed asked again while the
// server says more is to come, and every feed the server could not give left
// for direct fetching. It never fails: a failure only moves feeds to the
// direct fetch. Runs inside the feed job, never on the UI thread.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/library/refresh.h"
#include "core/records.h"
#include "core/server/api_error.h"
#include "core/server/client.h"
#include "core/server/feed_job.h"
#include "core/server/snapshot.h"

namespace tidelark::server::feeds {

// Feeds per snapshot request (the last request of a list may carry fewer).
inline constexpr std::size_t SNAPSHOT_CHUNK_FEEDS = 20;
// Requests per chunk at most, the first one included: a server that keeps
// answering `more` cannot hold the job.
inline constexpr std::size_t SNAPSHOT_MAX_REQUESTS = 40;

// A snapshot that came from an older fetch on the server.
struct StaleNotice {
    std::string url;
    std::string reason;

    bool operator==(const StaleNotice&) const = default;
};

struct ServerFeeds {
    std::vector<ParsedFeed> feeds;        // converted snapshots, in the order received
    std::vector<std::string> direct;      // left for direct fetching, in the order they came up
    std::vector<FeedPointer> pointers;    // one per snapshot received
    std::vector<StaleNotice> stale;       // in the order received

    bool operator==(const ServerFeeds&) const = default;
};

// Takes each converted snapshot as its answer is read, instead of
// `ServerFeeds::feeds` (which then stays empty): a refresh hands them on in
// parts and need not hold every snapshot at once.
using FeedSink = std::function<void(ParsedFeed)>;

// One snapshot request as the chunk loop sends it: the answer, or the
// failure's text (an `ApiError`'s message).
using SnapshotCall = std::function<tl::expected<SnapshotResponse, std::string>(const SnapshotRequest&)>;

// The chunk loop: the cursors in chunks of SNAPSHOT_CHUNK_FEEDS, one request
// in flight at a time; a failed request leaves its feeds for direct fetching
// and the next chunk is asked as usual; feeds still reporting `more` after
// SNAPSHOT_MAX_REQUESTS requests of their chunk wait for the next refresh.
// Logs each failed request at info level.
ServerFeeds fetch_snapshots(const SnapshotCall& call, const std::vector<FeedCursor>& cursors,
                            const FeedSink& each_feed = {});

// POST "/v1/feeds/snapshot" with the 401 rule and renewal of the client.
ApiResult<SnapshotResponse> post_feed_snapshot(client::ServerClient& client, const SnapshotRequest& request);

// The chunk loop with the client's snapshot call; a failure's text is the
// error's message.
ServerFeeds fetch_snapshots(client::ServerClient& client, const std::vector<FeedCursor>& cursors,
                            const FeedSink& each_feed = {});

// The server phase: builds the client (when that fails, logs it and leaves
// every feed for direct fetching), runs the chunk loop, stores a renewed
// token pair (a failure is logged at warn level), then logs each stale
// snapshot once. Never fails. `options` carries the shutdown token (and
// time-outs in tests).
ServerFeeds fetch_via_server(const ServerRefresh& plan, client::Options options = {}, const FeedSink& each_feed = {});

// A snapshot as the library's feed record: fields copied as they are, the
// server's ids kept, every other field as a freshly parsed feed has it.
ParsedFeed wire_feed_to_parsed(const FeedSnapshot& snapshot);
// The same, taking the texts over instead of copying them.
ParsedFeed wire_feed_to_parsed(FeedSnapshot&& snapshot);

}  // namespace tidelark::server::feeds
