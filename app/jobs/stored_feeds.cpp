#include "app/jobs/stored_feeds.h"

#include <algorithm>

namespace tidelark::ui {

void NewEpisodeNotes::add(std::optional<std::int64_t> podcast_id, std::string title) {
    OfPodcast& of = podcasts_[podcast_id];
    if (of.first.size() < NEW_EPISODE_TITLES_KEPT) of.first.emplace_back(count_, std::move(title));
    ++of.count;
    ++count_;
}

NewEpisodeNotes::Listing NewEpisodeNotes::list(const std::function<bool(std::optional<std::int64_t>)>& left_out) const {
    // The first titles of all kept podcasts are the first of the kept
    // podcasts' own first titles, in the order they were added.
    std::vector<const std::pair<std::size_t, std::string>*> firsts;
    Listing out;
    for (const auto& [podcast, of] : podcasts_) {
        if (left_out(podcast)) continue;
        out.count += of.count;
        for (const auto& entry : of.first) firsts.push_back(&entry);
    }
    std::sort(firsts.begin(), firsts.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (std::size_t i = 0; i < firsts.size() && i < NEW_EPISODE_TITLES_KEPT; ++i) {
        out.first_titles.push_back(firsts[i]->second);
    }
    return out;
}

}  // namespace tidelark::ui
