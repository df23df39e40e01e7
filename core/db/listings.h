#pragma once
// The read-only listings of the episode table: the episodes of one podcast or
// of a filter, the inbox, the podcasts together with their episodes, the
// free-text search and the numbers of the statistics dialog. Episode lists
// come newest first (by `published`), undated episodes last; a list read never
// returns part of a list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/records.h"

namespace tidelark::db {

// The library page's filter choice, in the order the choice lists them.
enum class EpisodeFilter { All = 0, Favorites = 1, Unplayed = 2, Played = 3, Downloaded = 4 };

// How much of each episode a podcast listing reads. `WithoutDescription`
// leaves `description` absent and reads nothing of it: a list of every episode
// of a large library then costs a tenth of the memory; whoever shows one
// episode's description reads that episode by id.
enum class EpisodeDetail { Full, WithoutDescription };

// How many episodes a podcast has, and how many of them are favourites,
// played and downloaded: what the library page counts for a podcast whose
// episodes it has not read.
struct EpisodeCounts {
    std::int64_t all = 0;
    std::int64_t favorites = 0;
    std::int64_t played = 0;
    std::int64_t downloaded = 0;

    bool operator==(const EpisodeCounts&) const = default;
};

// The numbers of the statistics dialog.
struct LibraryStatistics {
    double hours_played = 0.0;  // hours, rounded to one decimal (halves away from zero)
    std::int64_t subscribed_podcasts = 0;
    std::int64_t episodes = 0;
    std::int64_t played = 0;
    std::int64_t favorites = 0;

    bool operator==(const LibraryStatistics&) const = default;
};

// Every episode of the podcast.
Result<std::vector<Episode>> episodes_of_podcast(Db& db, std::int64_t podcast_id);
// Every episode the filter selects.
Result<std::vector<Episode>> episodes_filtered(Db& db, EpisodeFilter filter,
                                               EpisodeDetail detail = EpisodeDetail::Full);
// The episodes whose inbox mark is set and that are not queued.
Result<std::vector<Episode>> inbox(Db& db, EpisodeDetail detail = EpisodeDetail::Full);

// What the row of an episode in a list shows of it, for lists of 100,000
// rows: about a quarter of an Episode's memory.
struct EpisodeRowFields {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> podcast_id;
    std::string title;
    std::optional<std::string> published;
    std::int64_t duration = 0;
    std::int64_t last_position = 0;
    std::int64_t play_count = 0;
    bool is_favorite = false;
    bool is_played = false;
    bool downloaded = false;

    // An episode with these fields, every other field as a new record has it.
    Episode episode() const;
    bool operator==(const EpisodeRowFields&) const = default;
};
// The inbox as inbox() lists it (same rows, same order), row fields only.
Result<std::vector<EpisodeRowFields>> inbox_rows(Db& db);

// The subscribed podcasts in title order (ASCII letters folded), each with all
// its episodes. Two statements, whatever the number of podcasts.
Result<std::vector<Podcast>> subscribed_podcasts_with_episodes(Db& db, EpisodeDetail detail = EpisodeDetail::Full);
// The same for the podcasts that are not subscribed.
Result<std::vector<Podcast>> unsubscribed_podcasts_with_episodes(Db& db,
                                                                 EpisodeDetail detail = EpisodeDetail::Full);

// The subscribed (or the other) podcasts in the same order, each with empty
// `episodes`.
Result<std::vector<Podcast>> subscribed_podcasts(Db& db);
Result<std::vector<Podcast>> unsubscribed_podcasts(Db& db);
// The episodes of one podcast exactly as the podcast listings above give them
// (newest first, undated last, equal dates in id order).
Result<std::vector<Episode>> listed_episodes_of_podcast(Db& db, std::int64_t podcast_id,
                                                        EpisodeDetail detail = EpisodeDetail::Full);
// The counts of every podcast that has episodes, by podcast id. Read from the
// indexes of the episode table alone: no episode row (and no description) is
// read, so this costs a few milliseconds where a listing of every episode
// reads the whole table. A flag counts as set when it is not 0, as the row
// reader reads it.
Result<std::unordered_map<std::int64_t, EpisodeCounts>> episode_counts(Db& db);
// The podcast an episode belongs to; none when no episode has the id.
Result<std::optional<std::int64_t>> podcast_of_episode(Db& db, std::int64_t episode_id);

// The episodes whose title or description hold every word of `query` (each as
// a word prefix), best match first, at most `limit`. A blank query gives an
// empty list and touches nothing. Without a usable full-text index the search
// falls back to a plain substring match of the whole trimmed query, newest first.
Result<std::vector<Episode>> search_episodes(Db& db, std::string_view query, std::int64_t limit);

// The match text of the full-text search: each white-space separated word
// without its double quotes, quoted, as a prefix term, joined by blanks.
std::string fts_match_text(std::string_view trimmed_query);
// The pattern of the substring fallback: "%" + the text with "\" put before
// every "%", "_" and "\" + "%", for `LIKE ... ESCAPE '\'`.
std::string like_pattern(std::string_view trimmed_query);

Result<LibraryStatistics> statistics(Db& db);

}  // namespace tidelark::db
