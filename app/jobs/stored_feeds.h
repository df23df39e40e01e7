#pragma once
// What storing the feeds of one refresh, import or subscription did, as the
// window needs it for its sentence and its notification.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tidelark::ui {

// Titles kept of each podcast's new episodes: the notification lists no
// more than this many in all.
inline constexpr std::size_t NEW_EPISODE_TITLES_KEPT = 5;

// The new episodes as the announcement and the notification need them: how
// many, and of each podcast how many and its first titles. A first refresh
// finds a hundred thousand episodes; it keeps a few titles of each podcast,
// not every title (nor any row) until it ends.
class NewEpisodeNotes {
public:
    void add(std::optional<std::int64_t> podcast_id, std::string title);
    std::size_t size() const { return count_; }

    struct Listing {
        std::vector<std::string> first_titles;  // at most NEW_EPISODE_TITLES_KEPT, in the order added
        std::size_t count = 0;

        bool operator==(const Listing&) const = default;
    };
    // The episodes of the podcasts that `left_out` does not name (asked once
    // per podcast): their first titles and how many they are.
    Listing list(const std::function<bool(std::optional<std::int64_t>)>& left_out) const;

    bool operator==(const NewEpisodeNotes&) const = default;

private:
    struct OfPodcast {
        std::size_t count = 0;
        std::vector<std::pair<std::size_t, std::string>> first;  // (place among all added, title)

        bool operator==(const OfPodcast&) const = default;
    };
    std::map<std::optional<std::int64_t>, OfPodcast> podcasts_;
    std::size_t count_ = 0;
};

// What the feeds of one refresh or import did, over all their parts.
struct StoredFeeds {
    NewEpisodeNotes new_episodes;  // in the order stored
    bool new_in_inbox = false;     // at least one went to the inbox
    std::uint64_t feeds_applied = 0;

    bool operator==(const StoredFeeds&) const = default;
};

}  // namespace tidelark::ui
