// The result of the feed job, applied on the UI thread after the pump has
// cleared the feed/sync mark: the fetched feeds go into the library in their
// own transactions, the views are reloaded from it, and one sentence says
// what happened. A refresh also stores the server's feed pointers, queues the
// automatic downloads, writes the refresh times and raises the desktop
// notification of new episodes.

#include "app/ui/commands/feed_results.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/i18n/i18n.h"
#include "app/ui/state/overloaded.h"
#include "app/ui/state/ui_state.h"
#include "core/db/setting.h"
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

namespace {

// The podcast of that id among the loaded ones, subscribed first.
const Podcast* loaded_podcast(const UiState& state, std::int64_t id) {
    for (const auto* list : {&state.podcasts, &state.other_podcasts}) {
        for (const Podcast& podcast : *list) {
            if (podcast.id == id) return &podcast;
        }
    }
    return nullptr;
}

}  // namespace

void UiState::on_feed_results(UiMessage::FeedJobFinished message) {
    std::visit(Overloaded{
                   [&](const FeedJobMode::Refresh& mode) {
                       auto summary = library::apply_refresh_result(library, message.feeds, true);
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
                           if (n > 0) {
                               const bool to_inbox =
                                   std::any_of(fresh.begin(), fresh.end(), [](const Episode& e) { return e.in_inbox; });
                               view().select_page(to_inbox ? Page::Inbox : Page::Queue);
                           }
                       }
                       if (n > 0) notify_new_episodes(fresh);
                   },
                   [&](const FeedJobMode::Import& mode) {
                       auto summary = library::apply_refresh_result(library, message.feeds, false);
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

void UiState::notify_new_episodes(const std::vector<Episode>& fresh) {
    // Only the exact text "false" switches the notification off; a setting
    // that cannot be read does not.
    const auto stored = db::setting(library.db, "notify_new_episodes");
    if (stored && *stored && **stored == "false") return;

    std::vector<std::string> titles;
    for (const Episode& episode : fresh) {
        if (episode.podcast_id) {
            const Podcast* podcast = loaded_podcast(*this, *episode.podcast_id);
            if (podcast && !podcast->preferences.notify_new_episodes) continue;
        }
        titles.push_back(episode.title);
    }
    if (titles.empty()) return;
    notifier().notify(tr("refresh.notify_title"), new_episodes_body(titles));
}

}  // namespace tidelark::ui
