#pragma once
// What storing the feeds of one refresh, import or subscription did, as the
// window needs it for its sentence and its notification.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidelark::ui {

// A new episode as the announcement and the notification need it: not the
// whole row, so that a refresh that finds a hundred thousand episodes does
// not keep their descriptions until it ends.
struct NewEpisodeNote {
    std::optional<std::int64_t> podcast_id;
    std::string title;

    bool operator==(const NewEpisodeNote&) const = default;
};

// What the feeds of one refresh or import did, over all their parts.
struct StoredFeeds {
    std::vector<NewEpisodeNote> new_episodes;  // in the order stored
    bool new_in_inbox = false;                 // at least one went to the inbox
    std::uint64_t feeds_applied = 0;

    bool operator==(const StoredFeeds&) const = default;
};

}  // namespace tidelark::ui
