#pragma once
// The model of the library tree, apart from the widget: which podcasts and
// episodes the current filter and search show, how far each podcast's
// episodes are listed, and the rows by which a refill tells whether the tree
// must be rebuilt or only its texts rewritten.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/listings.h"
#include "core/error.h"
#include "core/library/records.h"

namespace tidelark::ui {

// The library filter, the index of the filter choice.
enum class LibraryFilter : std::uint8_t { All = 0, Favorites = 1, Unplayed = 2, Played = 3, Downloaded = 4 };

// A filter from the choice's index; anything outside 0 to 4 is All.
LibraryFilter library_filter_from_index(int index);

// What a tree item stands for.
struct ListItem {
    enum class Kind : std::uint8_t { None, Podcast, Episode };
    Kind kind = Kind::None;
    std::int64_t id = 0;

    static ListItem podcast(std::int64_t id) { return {Kind::Podcast, id}; }
    static ListItem episode(std::int64_t id) { return {Kind::Episode, id}; }
    bool operator==(const ListItem&) const = default;
};

// One podcast row of the tree.
struct LibraryRow {
    std::int64_t podcast_id = 0;
    std::size_t matches = 0;  // episodes passing the filter
    // Present only for podcasts whose episodes are loaded: the matching ids in
    // the podcast's order, cut to the episode limit.
    std::optional<std::vector<std::int64_t>> shown;
    bool operator==(const LibraryRow&) const = default;
};

// The search a search-mode fill asks for when no limit is set.
inline constexpr std::int64_t SEARCH_ROW_CAP = 2000;

// Whether an episode with an id passes the filter; one without never does.
bool passes_filter(const Episode& episode, LibraryFilter filter);

// The counts of the podcasts whose episodes have not been read, by podcast
// id: a podcast listed here has an empty `episodes`, and its numbers come
// from these counts until its episodes are read.
using UnreadCounts = std::unordered_map<std::int64_t, db::EpisodeCounts>;
// How many of the counted (stored, so all with an id) episodes pass the filter.
std::size_t matching_count(const db::EpisodeCounts& counts, LibraryFilter filter);

// The podcasts the tree considers: the subscribed ones with the All filter,
// else those followed by the other known podcasts.
std::vector<const Podcast*> considered_podcasts(const std::vector<Podcast>& podcasts,
                                                const std::vector<Podcast>& other_podcasts, LibraryFilter filter);

// Whether the search text puts the tree into search mode.
bool is_search(std::string_view search_text);

// The episode limit as the tree uses it: a read error means no limit (0).
std::int64_t tree_episode_limit(const Result<std::int64_t>& limit);
// The row limit of a search: the episode limit, or SEARCH_ROW_CAP when it is
// 0 or cannot be read.
std::int64_t search_row_limit(const Result<std::int64_t>& limit);

// The tree's rows for the filter, search text, loaded podcasts and limit (0 =
// none). No rows in search mode. A podcast in `unread` counts by its counts;
// its episodes must be read before it is loaded in the tree.
std::vector<LibraryRow> library_rows(const std::vector<Podcast>& podcasts, const std::vector<Podcast>& other_podcasts,
                                     LibraryFilter filter, std::string_view search_text,
                                     const std::set<std::int64_t>& loaded_podcasts, std::int64_t limit,
                                     const UnreadCounts* unread = nullptr);

// The episodes one podcast lists under its item: the matching ones in the
// podcast's order, cut to the limit (0 = none), and how many matched.
struct ShownEpisodes {
    std::vector<const Episode*> episodes;
    std::size_t total = 0;
    bool truncated() const { return episodes.size() < total; }
};
ShownEpisodes shown_episodes(const Podcast& podcast, LibraryFilter filter, std::int64_t limit);

// How many episodes a podcast item counts: all its episodes with the All
// filter, else the matching ones (from its counts when it is in `unread`).
std::size_t podcast_item_count(const Podcast& podcast, LibraryFilter filter, const UnreadCounts* unread = nullptr);

// The podcast with that id, looked up in the subscribed podcasts first.
const Podcast* find_podcast(const std::vector<Podcast>& podcasts, const std::vector<Podcast>& other_podcasts,
                            std::int64_t podcast_id);
Podcast* find_podcast(std::vector<Podcast>& podcasts, std::vector<Podcast>& other_podcasts, std::int64_t podcast_id);
// The episode with that id in either list, with its podcast.
struct FoundEpisode {
    const Podcast* podcast = nullptr;
    const Episode* episode = nullptr;
};
std::optional<FoundEpisode> find_episode(const std::vector<Podcast>& podcasts,
                                         const std::vector<Podcast>& other_podcasts, std::int64_t episode_id);

// Podcast id to title over both lists (the subscribed title wins).
std::map<std::int64_t, std::string> podcast_titles(const std::vector<Podcast>& podcasts,
                                                   const std::vector<Podcast>& other_podcasts);

// Replaces every copy of the changed episode (same id) in both lists.
void replace_episode(std::vector<Podcast>& podcasts, std::vector<Podcast>& other_podcasts, const Episode& changed);

// Where a list's selection goes when the list is rebuilt: the row of the
// remembered id in the new list, else the remembered index capped at the last
// row; none when nothing was selected or the new list is empty.
std::optional<std::size_t> selection_after_rebuild(const std::vector<std::optional<std::int64_t>>& old_ids,
                                                   std::optional<std::size_t> old_selection,
                                                   const std::vector<std::optional<std::int64_t>>& new_ids);

}  // namespace tidelark::ui
