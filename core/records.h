#pragma once
// Records that cross between the feed reader, the feed job and the library.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidelark {

// One chapter of an episode. A negative start is carried as it is.
struct Chapter {
    std::int64_t start_ms = 0;
    std::string title;
    std::optional<std::string> url;        // the chapter's link
    std::optional<std::string> image_url;  // the chapter's picture

    bool operator==(const Chapter&) const = default;
};

// One episode of a fetched feed, in the library's terms.
struct ParsedEpisode {
    std::string title;
    std::string audio_url;
    std::optional<std::string> description;
    std::optional<std::string> published;  // RFC 3339
    std::int64_t duration = 0;             // milliseconds; 0 or less when unknown
    std::optional<std::string> guid;       // possibly empty
    std::optional<std::string> transcript_url;
    std::optional<std::string> chapters_url;
    std::optional<std::string> image_url;
    std::optional<std::string> server_episode_id;  // only from server snapshots
    std::vector<Chapter> chapters;

    bool operator==(const ParsedEpisode&) const = default;
};

// A fetched feed (the podcast) with its episodes in feed order.
struct ParsedFeed {
    std::string feed_url;  // the address the feed was fetched under
    std::string title;
    std::optional<std::string> last_updated;  // RFC 3339
    std::optional<std::string> description;
    std::vector<std::string> categories;
    std::optional<std::string> image_url;
    std::optional<std::string> server_feed_id;  // only from server snapshots
    std::vector<ParsedEpisode> episodes;

    bool operator==(const ParsedFeed&) const = default;
};

}  // namespace tidelark
