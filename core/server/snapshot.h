#pragma once
// Feed snapshots: the server's own copy of a feed, asked for by address and
// the revision the client holds. The request body writer and the strict
// reader of the answer. Pure functions on values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/server/feed_job.h"

namespace tidelark {

// The body of one snapshot request.
struct SnapshotRequest {
    std::vector<FeedCursor> feeds;  // in the order the job gives

    bool operator==(const SnapshotRequest&) const = default;
};

struct WireChapter {
    std::int64_t start_ms = 0;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> image_url;

    bool operator==(const WireChapter&) const = default;
};

struct WireEpisode {
    std::string episode_id;
    std::optional<std::string> guid;
    std::string audio_url;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> published;  // as the server sends it
    std::int64_t duration_ms = 0;
    std::optional<std::string> image_url;
    std::optional<std::string> transcript_url;
    std::optional<std::string> chapters_url;
    std::vector<WireChapter> chapters;
    std::int64_t rev = 0;  // read and checked, not used
    bool deleted = false;  // read and checked, not used

    bool operator==(const WireEpisode&) const = default;
};

struct FeedSnapshot {
    std::string feed_id;
    std::string url;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> last_updated;  // as the server sends it
    std::optional<std::string> image_url;
    std::vector<std::string> categories;
    std::int64_t rev = 0;  // sent back as `since` next time
    std::vector<WireEpisode> episodes;
    std::optional<std::string> stale_reason;  // the server's copy is from an older fetch
    bool more = false;                        // ask again with `since` = `rev`

    bool operator==(const FeedSnapshot&) const = default;
};

struct SnapshotResponse {
    std::vector<FeedSnapshot> feeds;
    std::vector<std::string> unknown;  // requested addresses the server does not know

    bool operator==(const SnapshotResponse&) const = default;
};

namespace wire {

// The request path.
inline constexpr std::string_view SNAPSHOT_PATH = "/v1/feeds/snapshot";

// Compact JSON: {"feeds":[{"url":"…","since":0},…]}, nothing else.
std::string snapshot_request_body(const SnapshotRequest& request);

// Reads an answer, all or nothing: unknown keys are skipped; a missing
// required field, null where no text is optional, a number with fraction or
// exponent, an integer beyond the signed 64-bit range or a value of another
// type fails the whole answer. The error names the member (for "Antwort
// unlesbar: {e}").
tl::expected<SnapshotResponse, std::string> decode_snapshot_response(const nlohmann::json& value);

// The same from the whole body, which must be one JSON value with nothing
// but white space after it and no key twice in an object.
tl::expected<SnapshotResponse, std::string> parse_snapshot_response(std::string_view body);

}  // namespace wire
}  // namespace tidelark
