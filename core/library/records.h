#pragma once
// The library's records: one row of `episodes`, one row of `podcasts` and the
// per-podcast preferences, with the three preference value sets stored as
// their lower-case words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tidelark {

// The columns every episode statement selects; rows are mapped by name.
inline constexpr std::string_view EPISODE_COLUMNS =
    "id, podcast_id, title, audio_url, description, published, duration, last_position, play_count, "
    "last_played, is_favorite, is_played, downloaded, download_path, guid, in_inbox, transcript_url, "
    "chapters_url, chapters_json, download_manual, downloaded_at, auto_download_pending, "
    "chapters_checked_at, server_episode_id, image_url";

// The columns every podcast statement selects; rows are mapped by name.
inline constexpr std::string_view PODCAST_COLUMNS =
    "id, title, feed_url, last_updated, speed, new_episode_target, auto_download, intro_skip_ms, "
    "outro_skip_ms, description, subscribed, download_retention, server_feed_id, notify_new_episodes, "
    "categories, image_url";

// The value sets below are small classes around a plain enum, so that they
// read like enumerations (`NewEpisodeTarget::Inbox`, `switch`) and still carry
// their parse rule and stored word.

// Where new episodes of a podcast go.
class NewEpisodeTarget {
public:
    enum Value : std::uint8_t { Inbox, QueueFront, QueueEnd };
    constexpr NewEpisodeTarget(Value v = Inbox) : v_(v) {}
    constexpr operator Value() const { return v_; }
    explicit operator bool() const = delete;
    // "queue_front" and "queue_end" exactly; every other text is Inbox.
    static NewEpisodeTarget parse(std::string_view text);
    // "inbox", "queue_front", "queue_end".
    std::string_view word() const;

private:
    Value v_;
};

// When episodes of a podcast are downloaded automatically.
class AutoDownload {
public:
    enum Value : std::uint8_t { Never, NewEpisode, QueueAdded, Both };
    constexpr AutoDownload(Value v = NewEpisode) : v_(v) {}
    constexpr operator Value() const { return v_; }
    explicit operator bool() const = delete;
    // "new_episode" (and the older "future" and "all"), "queue_added", "both";
    // every other text is Never.
    static AutoDownload parse(std::string_view text);
    // "never", "new_episode", "queue_added", "both".
    std::string_view word() const;

private:
    Value v_;
};

// Which downloads of a podcast are kept.
class DownloadRetention {
public:
    enum Value : std::uint8_t { Unlimited, Last3, Last5, QueueOnly };
    constexpr DownloadRetention(Value v = Last3) : v_(v) {}
    constexpr operator Value() const { return v_; }
    explicit operator bool() const = delete;
    // "unlimited", "last_5", "queue_only"; every other text is Last3.
    static DownloadRetention parse(std::string_view text);
    // "unlimited", "last_3", "last_5", "queue_only".
    std::string_view word() const;

private:
    Value v_;
};

// One row of `episodes`.
struct Episode {
    std::optional<std::int64_t> id;          // present on every record read from the database
    std::optional<std::int64_t> podcast_id;  // present on every record read from the database
    std::string title;
    std::string audio_url;
    std::optional<std::string> description;
    std::optional<std::string> published;  // RFC 3339
    std::int64_t duration = 0;             // milliseconds, 0 when unknown
    std::int64_t last_position = 0;        // milliseconds
    std::int64_t play_count = 0;
    std::optional<std::string> last_played;  // RFC 3339
    bool is_favorite = false;
    bool is_played = false;
    bool downloaded = false;
    std::optional<std::string> download_path;
    bool download_manual = false;
    std::optional<std::int64_t> downloaded_at;  // Unix seconds
    bool auto_download_pending = false;
    std::optional<std::string> guid;
    bool in_inbox = false;
    std::optional<std::string> image_url;
    std::optional<std::string> transcript_url;
    std::optional<std::string> chapters_url;
    std::vector<Chapter> chapters;                    // column chapters_json; never absent
    std::optional<std::int64_t> chapters_checked_at;  // Unix seconds
    std::optional<std::string> server_episode_id;

    // Marks the record played (clears the inbox flag, counts one more play,
    // stamps `last_played` with the current UTC time). Returns false and
    // changes nothing when it was already played.
    bool mark_played();

    bool operator==(const Episode&) const = default;
};

// The per-podcast preference columns of a `podcasts` row.
struct PodcastPreferences {
    std::optional<double> speed;  // absent: the global speed applies
    NewEpisodeTarget new_episode_target = NewEpisodeTarget::Inbox;
    AutoDownload auto_download = AutoDownload::NewEpisode;
    std::int64_t intro_skip_ms = 0;
    std::int64_t outro_skip_ms = 0;
    DownloadRetention download_retention = DownloadRetention::Last3;
    bool notify_new_episodes = true;

    bool operator==(const PodcastPreferences&) const = default;
};

// One row of `podcasts`.
struct Podcast {
    std::optional<std::int64_t> id;  // present on every record read from the database
    std::string title;
    std::string feed_url;  // exactly as stored
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<std::string> last_updated;  // RFC 3339
    bool subscribed = true;
    PodcastPreferences preferences;
    std::vector<Episode> episodes;  // empty unless a listing loads them
    std::optional<std::string> server_feed_id;
    std::vector<std::string> categories;

    bool operator==(const Podcast&) const = default;
};

// The current UTC time as RFC 3339 text with the offset "+00:00" and a
// fraction of 3, 6 or 9 digits only when the time has one.
std::string rfc3339_utc_now();

}  // namespace tidelark
