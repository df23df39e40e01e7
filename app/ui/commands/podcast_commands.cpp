// The commands that create, change and remove subscriptions. None of them
// fetches a feed itself: a new address goes to the feed job, whose result
// (feed_results.cpp) stores and announces what was fetched.

#include <string>

#include "app/i18n/i18n.h"
#include "app/ui/state/ui_state.h"
#include "core/db/podcasts.h"
#include "core/trim.h"

namespace tidelark::ui {

std::optional<std::int64_t> UiState::selected_podcast() {
    if (selected_podcast_id) return selected_podcast_id;
    if (selection && selection->podcast_id) return selection->podcast_id;
    set_status(StatusField::Announcement, tr("podcast.none_selected"));
    return std::nullopt;
}

std::optional<Podcast> UiState::find_podcast(std::int64_t podcast_id) {
    if (const Podcast* podcast = podcast_with_episodes(podcast_id)) return *podcast;
    return std::nullopt;
}

void UiState::add_feed_by_url() {
    const auto entered = dialogs().text_entry(tr("app.title"), tr("menu.add_url"), "");
    if (!entered) return;
    const std::string_view address = trim_white_space(*entered);
    if (address.empty()) return;
    subscribe(std::string(address));
}

void UiState::subscribe(const std::string& feed_url) {
    set_status(StatusField::Announcement, tr("subscribe.running"));
    start_feed_refresh(RefreshPlan{.direct_feeds = {feed_url}, .server = std::nullopt},
                       FeedJobMode{FeedJobMode::Subscribe{}});
}

void UiState::edit_feed() {
    const auto id = selected_podcast();
    if (!id) return;
    const auto podcast = find_podcast(*id);
    if (!podcast) return;

    const auto edited = dialogs().edit_feed(
        {.caption = tr("podcast.edit_feed"),
         .title_label = tr("podcast.title"),
         .feed_url_label = tr("podcast.feed_url"),
         .ok = tr("ok"),
         .cancel = tr("cancel")},
        {.title = podcast->title, .feed_url = podcast->feed_url});
    if (!edited) return;

    if (auto stored = db::edit_podcast_feed(library.db, *id, edited->title, edited->feed_url); !stored) {
        announce_error(stored.error());
        return;
    }
    // The database stores the address trimmed; blanks added around the same
    // address are no change and fetch nothing.
    const std::string new_url(trim_white_space(edited->feed_url));
    const bool address_changed = new_url != podcast->feed_url;
    reload_views();
    set_status(StatusField::Announcement, tr("podcast.edit_feed") + " \u2713");
    if (address_changed) {
        start_feed_refresh(RefreshPlan{.direct_feeds = {new_url}, .server = std::nullopt},
                           FeedJobMode{FeedJobMode::Refresh{.automatic = false}});
    }
}

void UiState::remove_selected_podcast() {
    const auto id = selected_podcast();
    if (!id) return;
    const auto podcast = find_podcast(*id);
    if (!podcast) return;

    const std::string question = i18n::tr(lang, "podcast.confirm_remove",
                                          // The count first, so that a "{n}" inside the title stays as it is.
                                          {{"n", podcast->episodes.size()}, {"title", podcast->title}});
    if (!dialogs().confirm(tr("app.title"), question)) return;

    if (auto removed = db::delete_podcast(library.db, *id); !removed) {
        announce_error(removed.error());
        return;
    }
    // The playing episode's row is gone: stop it, or every tick would try
    // to store the position of an episode that no longer exists.
    if (current_episode && current_episode->podcast_id == id) stop_playback();
    selection.reset();
    selected_podcast_id.reset();
    detail_item = {};
    downloads.drop_podcast_requests(*id);
    reload_views();
    set_status(StatusField::Announcement, i18n::tr(lang, "podcast.removed", {{"title", podcast->title}}));
}

}  // namespace tidelark::ui
