/*
 * Decides which podcasts and episodes the library tree lists, and how many it counts, from two
 * podcast lists and a filter. passes_filter judges single episodes, while matching_count gives the
 * same answer from stored totals for podcasts whose episodes are not read; library_rows and
 * podcast_item_count choose between the two. The look-ups go through the subscribed list first, so
 * it wins when both hold the same id. Many results are pointers into the caller's vectors and are
 * valid only until those vectors change.
 */
#include "app/ui/views/library_rows.h"

#include <algorithm>

#include "core/trim.h"

namespace tidelark::ui {

LibraryFilter library_filter_from_index(int index) {
    // The upper bound is the last enumerator, Downloaded = 4; a new filter needs it raised, or its
    // index falls back to All.
    return index >= 0 && index <= 4 ? static_cast<LibraryFilter>(index) : LibraryFilter::All;
}

bool passes_filter(const Episode& episode, LibraryFilter filter) {
    // Callers rely on this check: library_rows dereferences the id of each episode that passes.
    if (!episode.id) return false;
    switch (filter) {
        case LibraryFilter::All: return true;
        case LibraryFilter::Favorites: return episode.is_favorite;
        case LibraryFilter::Unplayed: return !episode.is_played;
        case LibraryFilter::Played: return episode.is_played;
        case LibraryFilter::Downloaded: return episode.downloaded;
    }
    return true;
}

std::size_t matching_count(const db::EpisodeCounts& counts, LibraryFilter filter) {
    std::int64_t n = counts.all;
    switch (filter) {
        case LibraryFilter::All: break;
        case LibraryFilter::Favorites: n = counts.favorites; break;
        // Unplayed has no count of its own: 3 episodes with 1 played give 2.
        case LibraryFilter::Unplayed: n = counts.all - counts.played; break;
        case LibraryFilter::Played: n = counts.played; break;
        case LibraryFilter::Downloaded: n = counts.downloaded; break;
    }
    // A negative difference becomes 0; cast directly, it would turn into a huge unsigned count.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

namespace {

// The counts of a podcast whose episodes are not read; null otherwise.
const db::EpisodeCounts* unread_counts(const Podcast& podcast, const UnreadCounts* unread) {
    // The result points into the map, so it must not be kept after the entry is erased.
    if (unread == nullptr || !podcast.id) return nullptr;
    const auto found = unread->find(*podcast.id);
    return found == unread->end() ? nullptr : &found->second;
}

}  // namespace

std::vector<const Podcast*> considered_podcasts(const std::vector<Podcast>& podcasts,
                                                const std::vector<Podcast>& other_podcasts, LibraryFilter filter) {
    std::vector<const Podcast*> considered;
    considered.reserve(podcasts.size() + other_podcasts.size());
    for (const Podcast& podcast : podcasts) considered.push_back(&podcast);
    if (filter != LibraryFilter::All) {
        for (const Podcast& podcast : other_podcasts) considered.push_back(&podcast);
    }
    return considered;
}

bool is_search(std::string_view search_text) { return !trim_white_space(search_text).empty(); }

// Zero, negative and unreadable limits all become 0, which the row functions take as no limit.
std::int64_t tree_episode_limit(const Result<std::int64_t>& limit) { return limit && *limit > 0 ? *limit : 0; }

std::int64_t search_row_limit(const Result<std::int64_t>& limit) {
    return limit && *limit > 0 ? *limit : SEARCH_ROW_CAP;
}

std::vector<LibraryRow> library_rows(const std::vector<Podcast>& podcasts, const std::vector<Podcast>& other_podcasts,
                                     LibraryFilter filter, std::string_view search_text,
                                     const std::set<std::int64_t>& loaded_podcasts, std::int64_t limit,
                                     const UnreadCounts* unread) {
    std::vector<LibraryRow> rows;
    if (is_search(search_text)) return rows;
    for (const Podcast* podcast : considered_podcasts(podcasts, other_podcasts, filter)) {
        if (!podcast->id) continue;
        std::vector<std::int64_t> ids;
        for (const Episode& episode : podcast->episodes) {
            // Collected even when the podcast is not loaded, because the number of ids is the
            // match count if there are no stored counts.
            if (passes_filter(episode, filter)) ids.push_back(*episode.id);
        }
        const db::EpisodeCounts* counts = unread_counts(*podcast, unread);
        const std::size_t matches = counts != nullptr ? matching_count(*counts, filter) : ids.size();
        // With All an empty podcast keeps its row; the other filters drop podcasts without a
        // match.
        if (filter != LibraryFilter::All && matches == 0) continue;
        LibraryRow row{*podcast->id, matches, std::nullopt};
        if (loaded_podcasts.count(*podcast->id) != 0) {
            // matches was taken before this cut, so 3 matches with a limit of 2 give matches 3 and
            // two shown ids.
            if (limit > 0 && static_cast<std::size_t>(limit) < ids.size()) ids.resize(static_cast<std::size_t>(limit));
            // A loaded podcast without matches gets an empty list, which compares unequal to the
            // absent list of one not loaded.
            row.shown = std::move(ids);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

ShownEpisodes shown_episodes(const Podcast& podcast, LibraryFilter filter, std::int64_t limit) {
    ShownEpisodes shown;
    for (const Episode& episode : podcast.episodes) {
        if (passes_filter(episode, filter)) shown.episodes.push_back(&episode);
    }
    // Taken before the cut, since truncated() compares it with the shortened list.
    shown.total = shown.episodes.size();
    if (limit > 0 && static_cast<std::size_t>(limit) < shown.total) {
        shown.episodes.resize(static_cast<std::size_t>(limit));
    }
    return shown;
}

std::size_t podcast_item_count(const Podcast& podcast, LibraryFilter filter, const UnreadCounts* unread) {
    if (const db::EpisodeCounts* counts = unread_counts(podcast, unread)) return matching_count(*counts, filter);
    // Counts episodes without an id too, unlike passes_filter, which rejects them.
    if (filter == LibraryFilter::All) return podcast.episodes.size();
    return static_cast<std::size_t>(std::count_if(podcast.episodes.begin(), podcast.episodes.end(),
                                                  [&](const Episode& e) { return passes_filter(e, filter); }));
}

const Podcast* find_podcast(const std::vector<Podcast>& podcasts, const std::vector<Podcast>& other_podcasts,
                            std::int64_t podcast_id) {
    for (const auto* list : {&podcasts, &other_podcasts}) {
        for (const Podcast& podcast : *list) {
            // An empty id never equals a number, so podcasts without an id are passed over.
            if (podcast.id == podcast_id) return &podcast;
        }
    }
    return nullptr;
}

Podcast* find_podcast(std::vector<Podcast>& podcasts, std::vector<Podcast>& other_podcasts, std::int64_t podcast_id) {
    // The const references select the const overload; passing the parameters themselves would call
    // this function again without end. The cast back is valid because the caller's lists are not
    // const.
    const auto& subscribed = podcasts;
    const auto& others = other_podcasts;
    return const_cast<Podcast*>(find_podcast(subscribed, others, podcast_id));
}

std::optional<FoundEpisode> find_episode(const std::vector<Podcast>& podcasts,
                                         const std::vector<Podcast>& other_podcasts, std::int64_t episode_id) {
    for (const auto* list : {&podcasts, &other_podcasts}) {
        for (const Podcast& podcast : *list) {
            for (const Episode& episode : podcast.episodes) {
                if (episode.id == episode_id) return FoundEpisode{&podcast, &episode};
            }
        }
    }
    return std::nullopt;
}

std::map<std::int64_t, std::string> podcast_titles(const std::vector<Podcast>& podcasts,
                                                   const std::vector<Podcast>& other_podcasts) {
    std::map<std::int64_t, std::string> titles;
    for (const auto* list : {&podcasts, &other_podcasts}) {
        for (const Podcast& podcast : *list) {
            // emplace leaves an existing entry alone, so the subscribed title, met first, stays.
            if (podcast.id) titles.emplace(*podcast.id, podcast.title);
        }
    }
    return titles;
}

void replace_episode(std::vector<Podcast>& podcasts, std::vector<Podcast>& other_podcasts, const Episode& changed) {
    // Two empty ids compare equal, so without this check a change without an id would overwrite
    // every episode that has none.
    if (!changed.id) return;
    for (auto* list : {&podcasts, &other_podcasts}) {
        for (Podcast& podcast : *list) {
            for (Episode& episode : podcast.episodes) {
                // No early exit, as the same episode may be in several places. Assigning in place
                // keeps pointers to the Episode objects valid.
                if (episode.id == changed.id) episode = changed;
            }
        }
    }
}

std::optional<std::size_t> selection_after_rebuild(const std::vector<std::optional<std::int64_t>>& old_ids,
                                                   std::optional<std::size_t> old_selection,
                                                   const std::vector<std::optional<std::int64_t>>& new_ids) {
    if (!old_selection || new_ids.empty()) return std::nullopt;
    const std::optional<std::int64_t> old_id =
        *old_selection < old_ids.size() ? old_ids[*old_selection] : std::nullopt;
    // A row without an id must skip the search, which would match the first other row without one:
    // old {none, 2} at index 0 and new {2, none} would give 1 instead of 0.
    if (old_id) {
        const auto found = std::find(new_ids.begin(), new_ids.end(), old_id);
        if (found != new_ids.end()) return static_cast<std::size_t>(found - new_ids.begin());
    }
    // The subtraction needs the empty-list check above. Old index 2 in a new list of one row gives
    // 0.
    return std::min(*old_selection, new_ids.size() - 1);
}

}  // namespace tidelark::ui
