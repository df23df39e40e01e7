#pragma once
// Where fetched feeds enter the library: the refresh plan that tells the feed
// job what to fetch and by which road, the application of fetched feeds
// (podcasts and episodes upserted, new episodes routed to the inbox or the
// queue and marked for automatic download), the replay and expiry of
// deferred remote changes, the server's feed pointers, and the keeping of one
// previewed episode. Runs on the connection it is given: the window's, or
// the feed storer's own connection to the same file on the storer's thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/library.h"
#include "core/library/records.h"
#include "core/records.h"
#include "core/server/feed_job.h"
#include "core/server/records.h"

namespace tidelark {

// Feeds to be asked of the sync server.
struct ServerRefresh {
    std::string base_url;
    std::string account_id;
    Tokens tokens;
    std::vector<FeedCursor> feeds;  // every subscribed podcast with its server revision

    bool operator==(const ServerRefresh&) const = default;
};

// The input of the feed job.
struct RefreshPlan {
    std::vector<std::string> direct_feeds;  // fetched directly from their hosts
    std::optional<ServerRefresh> server;

    bool operator==(const RefreshPlan&) const = default;
};

// What applying fetched feeds did.
struct RefreshSummary {
    // Inserted and routed, in the order handled, with id, podcast id, inbox
    // flag and pending-download flag filled in; without description and
    // chapters (the stored rows have them).
    std::vector<Episode> new_episodes;
    std::uint64_t feeds_applied = 0;  // feeds whose transaction was committed

    bool operator==(const RefreshSummary&) const = default;
};

// What names an episode of a previewed feed while it has no id.
struct EpisodeKey {
    std::string audio_url;
    std::optional<std::string> guid;

    bool operator==(const EpisodeKey&) const = default;
};

namespace db {

struct UpsertedEpisode {
    std::int64_t id = 0;
    bool inserted = false;

    bool operator==(const UpsertedEpisode&) const = default;
};

// Stores a fetched episode of the podcast: the stored one with the same
// non-empty guid, else the one with the same audio address that has no guid
// of its own (any one when the fetched episode has no guid), is rewritten only
// when something differs; otherwise a new row with `inbox` as its inbox flag,
// marked for automatic download when `auto_download`.
Result<UpsertedEpisode> upsert_episode(Db& db, std::int64_t podcast_id, const ParsedEpisode& episode, bool inbox,
                                       bool auto_download = false);

// Feed address and server revision of every subscribed podcast, in row order.
Result<std::vector<FeedCursor>> subscribed_feed_cursors(Db& db);

}  // namespace db

namespace library {

// Direct fetching of every subscribed feed, or, while an account is linked
// with both tokens, all of them asked of the server.
Result<RefreshPlan> refresh_plan(Library& lib);

// Applies each feed all or nothing (a transaction of its own, or a savepoint
// inside the caller's), routing new episodes when `route_new_episodes`
// (refresh results); then replays deferred changes and drops those older
// than 30 days. A failing feed ends the operation with its error, logged
// once: feeds before it are committed and stay applied, no replay and no
// expiry happen. Within a feed only an episode that is refused on its own
// (a constraint) is skipped and logged; any other failure (a full disk)
// fails the feed.
Result<RefreshSummary> apply_refresh_result(Library& lib, const std::vector<ParsedFeed>& feeds,
                                            bool route_new_episodes);

// The same in steps, for feeds that arrive in parts: the queue anchor read
// once before the first part, each part stored with it (the feeds of all
// parts in their order end as one call with all of them would leave them),
// and the replay and expiry once after the last part.
Result<std::optional<std::int64_t>> refresh_queue_anchor(Library& lib);
Result<RefreshSummary> apply_refresh_feeds(Library& lib, std::span<const ParsedFeed> feeds, bool route_new_episodes,
                                           std::optional<std::int64_t> queue_anchor);
void finish_refresh(Library& lib);

// One feed inside the caller's transaction; returns the routed new episodes.
// New episodes routed to the queue front go right behind `queue_anchor`.
Result<std::vector<Episode>> apply_fetched_feed(db::Db& db, const ParsedFeed& feed, bool route_new_episodes,
                                                std::optional<std::int64_t> queue_anchor);

// Stores each pointer's server id and revision in the podcast of exactly its
// address; a failure is logged and the next pointer handled.
void store_server_feed_ids(Library& lib, const std::vector<FeedPointer>& pointers);

// Stores the podcast (unsubscribed when new) and the one episode of the
// previewed feed that `key` names, and returns it as stored. Nothing is routed.
Result<Episode> apply_feed(Library& lib, const ParsedFeed& feed, const EpisodeKey& key);

EpisodeKey episode_key(const ParsedEpisode& episode);
EpisodeKey episode_key(const Episode& episode);

// The first episode with the key's non-empty guid, else the first with its
// audio address (byte for byte).
std::optional<ParsedEpisode> find_feed_episode(const ParsedFeed& feed, const EpisodeKey& key);
std::optional<Episode> find_feed_episode(const Podcast& podcast, const EpisodeKey& key);

}  // namespace library
}  // namespace tidelark
