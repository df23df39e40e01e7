#pragma once
// The `Change` record, the unit of synchronisation between devices, and its
// JSON form: one writer, one reader. Pure functions on values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace tidelark {

// The name of an episode across devices.
struct EpisodeRef {
    std::string feed_url;
    std::optional<std::string> guid;  // present also when empty
    std::string audio_url;

    bool operator==(const EpisodeRef&) const = default;
};

struct Subscription {
    std::string feed_url;
    std::optional<std::string> title;
    std::optional<std::string> server_feed_id;  // only changes from the server carry it
    bool deleted = false;
    std::int64_t rev = 0;
    std::int64_t changed_at = 0;  // Unix seconds

    bool operator==(const Subscription&) const = default;
};

// An absent member says nothing about that part of the episode's state.
struct EpisodeState {
    EpisodeRef episode;
    std::optional<std::int64_t> position_ms;
    std::optional<std::int64_t> duration_ms;
    std::optional<bool> played;
    std::optional<bool> favorite;
    std::optional<bool> in_inbox;
    std::optional<std::string> last_played;
    bool deleted = false;
    std::int64_t rev = 0;
    std::int64_t changed_at = 0;

    bool operator==(const EpisodeState&) const = default;
};

struct QueueEntry {
    EpisodeRef episode;
    std::string sort_key;  // empty in a removal
    bool deleted = false;
    std::int64_t rev = 0;
    std::int64_t changed_at = 0;

    bool operator==(const QueueEntry&) const = default;
};

struct PodcastPrefs {
    std::string feed_url;
    std::optional<double> speed;  // none: the podcast has no speed of its own
    std::string new_episode_target;
    std::string auto_download;
    std::string download_retention;
    std::int64_t intro_skip_ms = 0;
    std::int64_t outro_skip_ms = 0;
    bool notify_new_episodes = true;
    std::vector<std::string> changed;  // names of the preference members this change sets
    bool deleted = false;
    std::int64_t rev = 0;
    std::int64_t changed_at = 0;

    bool operator==(const PodcastPrefs&) const = default;
};

// Tagged "subscription", "episode_state", "queue", "podcast_prefs", in this order.
using Change = std::variant<Subscription, EpisodeState, QueueEntry, PodcastPrefs>;

// One row of the sync outbox as the library reads it.
struct OutboxRow {
    std::string entity;      // the change's tag text
    std::string entity_key;
    std::string op;          // "upsert" or "delete"
    std::optional<std::string> payload;  // the change as JSON text
    std::int64_t changed_at = 0;
    std::int64_t seq = 0;

    bool operator==(const OutboxRow&) const = default;
};

namespace sync_protocol {

// Compact JSON: the tag "entity" first, then the record's members in declared
// order; absent optional members (and an empty `changed`) are left out.
Result<std::string> serialize_change(const Change& change);

// Reads one change from a stored text; only JSON white space may follow it.
Result<Change> parse_change(std::string_view text);

// The changes of the rows that have a readable payload, in row order.
std::vector<Change> parse_payloads(const std::vector<OutboxRow>& rows);

// The entity of a change: its tag text.
std::string_view entity(const Change& change);

// The entity key: the feed address, or for episodes the feed address, U+001F
// and the guid (when present, also when empty) else the audio address.
std::string entity_key(const Change& change);

}  // namespace sync_protocol
}  // namespace tidelark
