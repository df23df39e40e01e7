// The result of the feed job, applied on the UI thread: the feeds of a
// refresh or an import go into the library part by part as the job sends
// them (in their own transactions); once the pump has cleared the feed/sync
// mark for the job's last message, the views are reloaded and one sentence
// says what happened. A refresh also stores the server's feed pointers, queues the
// automatic downloads, writes the refresh times and raises the desktop
// notification of new episodes.

#include "app/ui/commands/feed_results.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/i18n/i18n.h"
#include "app/ui/state/overloaded.h"
#include "app/ui/state/ui_state.h"
#include "core/db/setting.h"
#include "core/library/refresh.h"
#include "core/settings/settings.h"
#include "core/trim.h"

namespace tidelark::ui {

std::string escape_notification_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string notification_title_line(std::string_view title) {
    // Count characters by their lead bytes; cut only before a lead byte, so
    // a character is never split.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto byte = static_cast<unsigned char>(title[i]);
        if ((byte & 0xC0) == 0x80) continue;
        if (chars == NOTIFY_TITLE_MAX_CHARS) {
            return escape_notification_markup(title.substr(0, i)) + "\u2026";
        }
        ++chars;
    }
    return escape_notification_markup(title);
}

std::string new_episodes_body(const std::vector<std::string>& titles) {
    std::string body;
    for (std::size_t i = 0; i < titles.size() && i < NOTIFY_TITLES_SHOWN; ++i) {
        body += notification_title_line(titles[i]);
        body += '\n';
    }
    if (titles.size() > NOTIFY_TITLES_SHOWN) {
        body += "\u2026 (+" + std::to_string(titles.size() - NOTIFY_TITLES_SHOWN) + ")";
    }
    const std::string_view trimmed = trim_white_space(body);
    body.resize(static_cast<std::size_t>(trimmed.data() - body.data()) + trimmed.size());
    return body;
}

void FeedPartsStore::store(Library& lib, const std::vector<ParsedFeed>& feeds, bool route_new_episodes) {
    if (error_ || feeds.empty()) return;
    if (!started_) {
        auto anchor = library::refresh_queue_anchor(lib);
        if (!anchor) {
            error_ = anchor.error();
            return;
        }
        queue_anchor_ = *anchor;
        started_ = true;
    }
    auto summary = library::apply_refresh_feeds(lib, feeds, route_new_episodes, queue_anchor_);
    if (!summary) {
        error_ = summary.error();
        return;
    }
    stored_.feeds_applied += summary->feeds_applied;
    stored_.new_episodes.reserve(stored_.new_episodes.size() + summary->new_episodes.size());
    for (Episode& episode : summary->new_episodes) {
        stored_.new_in_inbox = stored_.new_in_inbox || episode.in_inbox;
        stored_.new_episodes.push_back({episode.podcast_id, std::move(episode.title)});
    }
}

Result<StoredFeeds> FeedPartsStore::finish(Library& lib) {
    const std::optional<Error> error = std::move(error_);
    StoredFeeds stored = std::move(stored_);
    *this = FeedPartsStore();
    if (error) return tl::unexpected(*error);
    library::finish_refresh(lib);
    return stored;
}

bool FeedPartsStore::abandon() {
    const bool any = started_;
    *this = FeedPartsStore();
    return any;
}

void UiState::on_feed_part(UiMessage::FeedsFetched message) {
    // Only a refresh and an import come in parts; their feeds are stored at
    // once, and the part (with the job's claim on the window) is dropped.
    if (std::holds_alternative<FeedJobMode::Refresh>(message.mode.value)) {
        feed_parts.store(library, message.feeds, true);
    } else if (std::holds_alternative<FeedJobMode::Import>(message.mode.value)) {
        feed_parts.store(library, message.feeds, false);
    }
}

void UiState::on_feed_job_aborted() {
    // What the parts stored stays (each feed whole); the views show it.
    if (feed_parts.abandon()) reload_views();
}

void UiState::on_feed_results(UiMessage::FeedJobFinished message) {
    std::visit(Overloaded{
                   [&](const FeedJobMode::Refresh& mode) {
                       // Feeds not sent ahead in parts are the last part.
                       feed_parts.store(library, message.feeds, true);
                       std::vector<ParsedFeed>().swap(message.feeds);
                       auto summary = feed_parts.finish(library);
                       if (!summary) {
                           announce_error(summary.error());
                           return;
                       }
                       library::store_server_feed_ids(library, message.server_feeds);
                       reload_views();
                       run_auto_downloads();

                       // A failed write leaves the refresh due again; nothing to tell.
                       const std::int64_t now = clock().unix_now_secs();
                       if (message.failed == 0) {
                           (void)settings::set_refreshed(library.db, now);
                       } else {
                           (void)settings::set_refresh_attempt(library.db, now);
                       }

                       const auto& fresh = summary->new_episodes;
                       const std::size_t n = fresh.size();
                       std::string text = n == 0   ? tr("refresh.none")
                                          : n == 1 ? tr("refresh.new_one")
                                                   : i18n::tr(lang, "refresh.new_many", {{"n", n}});
                       if (message.failed > 0) {
                           text += ". " + tr("error.prefix") + ": " +
                                   i18n::tr(lang, "refresh.failed", {{"n", message.failed}});
                       }
                       if (mode.automatic) {
                           if (n > 0 || message.failed > 0) set_status(StatusField::Progress, text);
                       } else {
                           set_status(StatusField::Announcement, text);
                           if (n > 0) show_page(summary->new_in_inbox ? Page::Inbox : Page::Queue);
                       }
                       if (n > 0) notify_new_episodes(fresh);
                   },
                   [&](const FeedJobMode::Import& mode) {
                       feed_parts.store(library, message.feeds, false);
                       std::vector<ParsedFeed>().swap(message.feeds);
                       auto summary = feed_parts.finish(library);
                       if (!summary) {
                           announce_error(summary.error());
                           return;
                       }
                       reload_views();
                       set_status(StatusField::Announcement, i18n::tr(lang, "import.result",
                                                                      {{"imported", summary->feeds_applied},
                                                                       {"skipped", mode.skipped},
                                                                       {"failed", message.failed}}));
                   },
                   [&](const FeedJobMode::Subscribe&) {
                       struct Kept {
                           std::string title;
                           std::string feed_url;
                           std::size_t episodes = 0;
                       };
                       std::optional<Kept> kept;
                       if (!message.feeds.empty()) {
                           const ParsedFeed& first = message.feeds.front();
                           kept = Kept{first.title, first.feed_url, first.episodes.size()};
                       }
                       auto summary = library::apply_refresh_result(library, message.feeds, false);
                       if (!summary) {
                           announce_error(summary.error());
                           return;
                       }
                       reload_views();
                       if (!kept) {
                           set_status(StatusField::Announcement, tr("subscribe.failed"));
                           return;
                       }
                       bind_subscribed_preview(kept->feed_url);
                       const std::string text = kept->title + " \u2713 (" + std::to_string(kept->episodes) + ")";
                       set_status(StatusField::Announcement, text);
                       if (view().has_preview_window()) view().set_preview_status(text);
                   },
                   [&](FeedJobMode::Preview& mode) {
                       if (message.feeds.empty() || message.feeds.front() == ParsedFeed{}) {
                           set_status(StatusField::Announcement, tr("subscribe.failed"));
                           return;
                       }
                       // Without its window a late preview is dropped unshown.
                       if (!view().has_preview_window()) return;
                       show_preview(mode.url, std::move(message.feeds.front()));
                   },
               },
               message.mode.value);
}

void UiState::notify_new_episodes(const std::vector<NewEpisodeNote>& fresh) {
    // Only the exact text "false" switches the notification off; a setting
    // that cannot be read does not.
    const auto stored = db::setting(library.db, "notify_new_episodes");
    if (stored && *stored && **stored == "false") return;

    // Looked up once per podcast: a first refresh brings thousands of
    // episodes of each.
    std::unordered_map<std::int64_t, bool> silent;
    std::vector<std::string> titles;
    for (const NewEpisodeNote& episode : fresh) {
        if (episode.podcast_id) {
            auto [known, added] = silent.try_emplace(*episode.podcast_id, false);
            if (added) {
                const Podcast* podcast = ui::find_podcast(podcasts, other_podcasts, *episode.podcast_id);
                known->second = podcast != nullptr && !podcast->preferences.notify_new_episodes;
            }
            if (known->second) continue;
        }
        titles.push_back(episode.title);
    }
    if (titles.empty()) return;
    notifier().notify(tr("refresh.notify_title"), new_episodes_body(titles));
}

}  // namespace tidelark::ui
