#include "app/ui/state/ui_state.h"

#include "app/ui/state/read_failure.h"
#include "core/db/listings.h"
#include "core/log.h"

namespace tidelark::ui {

void UiState::read_podcast_lists() {
    // All three reads come first: a damaged library must not show as an empty
    // one, so a failed read keeps the lists as they were and is reported. Only the podcasts are read here (their episodes when needed), so
    // holding the new lists beside the old ones for a moment costs little.
    // Counts the feed storer read after its last write come without a read.
    auto counts = counts_snapshot ? Result<std::unordered_map<std::int64_t, db::EpisodeCounts>>(std::move(*counts_snapshot))
                                  : db::episode_counts(library.db);
    counts_snapshot.reset();
    if (!counts) {
        report_read_failure(*this, counts.error());
        return;
    }
    auto subscribed = db::subscribed_podcasts(library.db);
    if (!subscribed) {
        report_read_failure(*this, subscribed.error());
        return;
    }
    auto others = db::unsubscribed_podcasts(library.db);
    if (!others) {
        report_read_failure(*this, others.error());
        return;
    }
    podcasts = std::move(*subscribed);
    other_podcasts = std::move(*others);
    unread_episodes.clear();
    for (const auto* list : {&podcasts, &other_podcasts}) {
        for (const Podcast& podcast : *list) {
            if (!podcast.id) continue;
            const auto found = counts->find(*podcast.id);
            unread_episodes.emplace(*podcast.id, found != counts->end() ? found->second : db::EpisodeCounts{});
        }
    }
}

void report_read_failure(UiState& state, const Error& error) {
    log::target("tidelark::ui")->error("Bibliothek nicht lesbar: {}", error.display());
    state.announce_error(error);
}

Podcast* UiState::podcast_with_episodes(std::int64_t podcast_id) {
    Podcast* podcast = ui::find_podcast(podcasts, other_podcasts, podcast_id);
    if (podcast == nullptr) return nullptr;
    const auto unread = unread_episodes.find(podcast_id);
    if (unread == unread_episodes.end()) return podcast;
    auto episodes = db::listed_episodes_of_podcast(library.db, podcast_id, db::EpisodeDetail::WithoutDescription);
    if (!episodes) {
        // Its counts stay shown; the next need tries again.
        log::target("tidelark::ui")
            ->warn("Folgen des Podcasts {} nicht lesbar: {}", podcast_id, episodes.error().display());
        return podcast;
    }
    podcast->episodes = std::move(*episodes);
    unread_episodes.erase(unread);
    return podcast;
}

void UiState::read_podcast_of(std::int64_t episode_id) {
    if (unread_episodes.empty()) return;
    const auto podcast_id = db::podcast_of_episode(library.db, episode_id);
    if (podcast_id && *podcast_id && unread_episodes.count(**podcast_id) != 0) podcast_with_episodes(**podcast_id);
}

}  // namespace tidelark::ui
