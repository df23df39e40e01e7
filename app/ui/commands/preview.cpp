// The Discover preview window: a fetched feed shown before it is subscribed,
// subscribing from it, closing it (it is hidden, never destroyed) and running
// a command on one of its episodes, which is stored in the library first.
// Nothing of a preview is stored until the user acts on it.

#include <utility>

#include "app/ui/state/ui_state.h"
#include "app/ui/views/row_text.h"
#include "core/library/refresh.h"
#include "feed/text.h"

namespace tidelark::ui {

namespace {

// The id stays unset, and run_on_selected_row relies on that to tell an episode that still has to
// be stored from one the library knows.
Episode preview_episode(const ParsedEpisode& parsed) {
    Episode episode;
    episode.title = parsed.title;
    episode.audio_url = parsed.audio_url;
    episode.description = parsed.description;
    episode.published = parsed.published;
    // A zero or negative length becomes 0, so -5 is kept as 0 and 90 as 90.
    episode.duration = parsed.duration > 0 ? parsed.duration : 0;
    episode.guid = parsed.guid;
    episode.transcript_url = parsed.transcript_url;
    episode.chapters_url = parsed.chapters_url;
    episode.image_url = parsed.image_url;
    episode.server_episode_id = parsed.server_episode_id;
    episode.chapters = parsed.chapters;
    return episode;
}

Podcast preview_podcast(const ParsedFeed& feed) {
    Podcast podcast;
    podcast.title = feed.title;
    podcast.feed_url = feed.feed_url;
    podcast.description = feed.description;
    podcast.image_url = feed.image_url;
    podcast.last_updated = feed.last_updated;
    podcast.subscribed = false;
    podcast.server_feed_id = feed.server_feed_id;
    podcast.categories = feed.categories;
    for (const ParsedEpisode& episode : feed.episodes) podcast.episodes.push_back(preview_episode(episode));
    return podcast;
}

}  // namespace

// The rows are built from the converted podcast before it is moved into preview. The parsed feed
// is kept beside it because storing a single episode later needs the feed in its parsed form.
void UiState::show_preview(const std::string& feed_url, ParsedFeed feed) {
    Podcast shown = preview_podcast(feed);
    std::vector<std::string> rows;
    rows.reserve(shown.episodes.size());
    for (const Episode& episode : shown.episodes) {
        rows.push_back(episode_row_text(lang, episode, std::nullopt, false, false));
    }
    // This is the address the preview was requested with, which may differ from the one inside the
    // feed; bind_subscribed_preview compares against it.
    preview_feed_url = feed_url;
    preview = std::move(shown);
    preview_feed = std::move(feed);
    view().show_preview(preview_feed->title, text::plain_text(preview_feed->description.value_or("")), rows);
    refresh_row_texts();
    view().set_preview_status(tr("discover.preview_ready"));
}

// Gives the open preview the library's records once its feed is subscribed. If the window has
// since been closed or shows another feed, the addresses differ and nothing is touched.
void UiState::bind_subscribed_preview(const std::string& feed_url) {
    if (!view().has_preview_window() || preview_feed_url != feed_url) return;
    const Podcast* stored = nullptr;
    for (const Podcast& podcast : podcasts) {
        if (podcast.feed_url == feed_url && podcast.id) {
            stored = podcast_with_episodes(*podcast.id);  // its rows are matched against its episodes
            break;
        }
    }
    if (stored != nullptr && preview) {
        preview->id = stored->id;
        preview->subscribed = true;
        for (Episode& row : preview->episodes) {
            const Episode* match = nullptr;
            // The guid decides first, so a row with guid "g1" finds its stored episode even if the
            // audio address has changed. An empty guid is skipped, as it would match any other
            // empty one.
            if (row.guid && !row.guid->empty()) {
                for (const Episode& e : stored->episodes) {
                    if (e.guid == row.guid) {
                        match = &e;
                        break;
                    }
                }
            }
            // Reached without a usable guid, and also when no stored episode carries the row's
            // guid.
            if (match == nullptr) {
                for (const Episode& e : stored->episodes) {
                    if (e.audio_url == row.audio_url) {
                        match = &e;
                        break;
                    }
                }
            }
            // The row is replaced in place, so row numbers in the window still fit. A row without
            // a match keeps no id and is stored when a command is run on it.
            if (match != nullptr) row = *match;
        }
    }
    refresh_row_texts();
}

void UiState::preview_subscribe() {
    if (!view().has_preview_window() || preview_feed_url.empty()) return;
    view().set_preview_status(tr("subscribe.running"));
    // A copy is passed because subscribe takes a reference, which would otherwise point at a
    // member that showing or closing a preview changes.
    subscribe(std::string(preview_feed_url));
}

void UiState::preview_close() {
    if (!view().has_preview_window()) return;
    view().hide_preview();
    preview.reset();
    preview_feed.reset();
    // The empty address is what makes a later preview_subscribe return at once, since the hidden
    // window still exists.
    preview_feed_url.clear();
}

void UiState::run_on_selected_row(std::int32_t id) {
    if (!view().has_preview_window() || !preview) return;
    const auto row = view().preview_selection();
    // The view reports a row number, which is checked against the episodes before it is used as an
    // index.
    if (!row || *row >= preview->episodes.size()) return;
    Episode& episode = preview->episodes[*row];
    if (!episode.id) {
        if (!preview_feed) return;
        // The key picks the selected episode out of the whole feed. On failure the row keeps no
        // id, so the same command can be tried again.
        auto stored = library::apply_feed(library, *preview_feed, library::episode_key(episode));
        if (!stored) {
            view().set_preview_status(tr("error.prefix") + ": " + stored.error().display());
            return;
        }
        if (!preview->id) preview->id = stored->podcast_id;
        // The row now carries its library id, so the next command on it skips the storing.
        episode = std::move(*stored);
    }
    const std::int64_t episode_id = *episode.id;
    // The order matters: the reload brings the newly stored episode into the loaded lists,
    // select_episode makes it the selection, and the menu command then acts on that selection.
    reload_views();
    select_episode(episode_id);
    on_menu(id);
}

}  // namespace tidelark::ui
