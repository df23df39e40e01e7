// The result of the feed job: the feeds of a refresh or an import go to the
// feed storer part by part as the job sends them, then its result; once the
// storer has stored them all (each feed in its own transaction) and
// answered, the views are reloaded and one sentence says what happened. A
// refresh also queues the automatic downloads, writes the refresh times and
// raises the desktop notification of new episodes (the storer has stored the
// server's feed pointers).

#include "app/ui/commands/feed_results.h"

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "app/i18n/i18n.h"
#include "app/ui/state/overloaded.h"
#include "app/ui/state/ui_state.h"
#include "core/db/setting.h"
#include "core/library/downloads.h"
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
    return new_episodes_body(titles, titles.size());
}

std::string new_episodes_body(const std::vector<std::string>& first_titles, std::size_t count) {
    std::string body;
    for (std::size_t i = 0; i < first_titles.size() && i < count && i < NOTIFY_TITLES_SHOWN; ++i) {
        body += notification_title_line(first_titles[i]);
        body += '\n';
    }
    if (count > NOTIFY_TITLES_SHOWN) {
        body += "\u2026 (+" + std::to_string(count - NOTIFY_TITLES_SHOWN) + ")";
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
    // Feed by feed: the rows of a feed's new episodes are noted and dropped
    // before the next feed, rather than the rows of a whole part (10,000
    // episodes, several MB) held at once.
    for (std::size_t i = 0; i < feeds.size(); ++i) {
        auto summary = library::apply_refresh_feeds(lib, std::span(feeds).subspan(i, 1), route_new_episodes,
                                                    queue_anchor_);
        if (!summary) {
            error_ = summary.error();
            return;
        }
        stored_.feeds_applied += summary->feeds_applied;
        for (Episode& episode : summary->new_episodes) {
            stored_.new_in_inbox = stored_.new_in_inbox || episode.in_inbox;
            stored_.new_episodes.add(episode.podcast_id, std::move(episode.title));
        }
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

FeedStorer& UiState::feed_storer() {
    if (!feed_storer_) {
        const char* file = sqlite3_db_filename(library.db.handle(), "main");
        feed_storer_ = std::make_unique<FeedStorer>(file != nullptr ? file : "", ui_sender);
    }
    return *feed_storer_;
}

void UiState::on_feed_part(UiMessage::FeedsFetched message) {
    // Only a refresh and an import come in parts; the storer takes them (and
    // with them the job's claim on the window) in their order.
    if (std::holds_alternative<FeedJobMode::Refresh>(message.mode.value)) {
        feed_storer().store(std::move(message), true);
    } else if (std::holds_alternative<FeedJobMode::Import>(message.mode.value)) {
        feed_storer().store(std::move(message), false);
    }
}

void UiState::on_feed_job_aborted() {
    // What the parts stored stays (each feed whole); the views show it once
    // the storer is through. Without a storer no part was handed over.
    if (!feed_storer_) return;
    feed_or_sync_busy = true;
    changes_at_storer_handover = sqlite3_total_changes64(library.db.handle());
    feed_storer_->abandon();
}

void UiState::on_feed_results(UiMessage::FeedJobFinished message) {
    if (auto* mode = std::get_if<FeedJobMode::Preview>(&message.mode.value)) {
        if (message.feeds.empty() || message.feeds.front() == ParsedFeed{}) {
            set_status(StatusField::Announcement, tr("subscribe.failed"));
            return;
        }
        // Without its window a late preview is dropped unshown.
        if (!view().has_preview_window()) return;
        show_preview(mode->url, std::move(message.feeds.front()));
        return;
    }
    // The mark stays until the storer has answered: no sync and no further
    // feed job writes beside it.
    feed_or_sync_busy = true;
    // The downloads the window already runs, queues or holds back are left
    // out of the storer's choice of automatic downloads, as its own would.
    std::set<std::int64_t> known = downloads.held_back();
    for (const auto& [id, running] : downloads.running()) known.insert(id);
    for (const DownloadRequest& request : downloads.queued()) known.insert(request.episode_id);
    changes_at_storer_handover = sqlite3_total_changes64(library.db.handle());
    feed_storer().finish(std::move(message), std::move(known));
}

void UiState::on_feeds_stored(UiMessage::FeedsStored message) {
    // Whether this answer refills the views: a refresh only when it changed
    // rows, an import or a subscription whenever it stored, a job without
    // its result when a part stored anything.
    const bool refresh = message.finished && std::holds_alternative<FeedJobMode::Refresh>(message.finished->mode.value);
    const bool reload = message.finished ? message.stored && (message.changed || !refresh) : message.any_stored;
    // On a large library each refill takes most of a turn: the lists, the
    // library tree, the downloads (a first refresh can bring 100,000) and the
    // rest of the answer (sentence, page, notification) come in turns of
    // their own, and the feed job's mark stays until the last.
    using Applied = UiMessage::FeedsStored::Applied;
    const auto next_turn = [&](Applied applied) {
        message.applied = applied;
        pending_messages.push_front(std::move(message));
        pump_yielded = true;
        start_poll_timer();
    };
    if (reload && message.applied == Applied::Nothing) {
        // What the storer read after its last write is used for the refill
        // when nothing the window wrote since the hand-over can be missing
        // from it (the storer read after the hand-over); otherwise the
        // window reads it again.
        if (sqlite3_total_changes64(library.db.handle()) == changes_at_storer_handover) {
            inbox_snapshot = std::move(message.inbox);
            counts_snapshot = std::move(message.episode_counts);
        }
        view().reload_lists(*this);
        inbox_snapshot.reset();
        counts_snapshot.reset();
        message.inbox.reset();
        message.episode_counts.reset();
        next_turn(Applied::Lists);
        return;
    }
    if (reload && message.applied == Applied::Lists) {
        fill_library_tree();
        next_turn(Applied::Views);
        return;
    }
    if (message.applied != Applied::Downloads) {
        for (const std::int64_t id : message.auto_download_waiting) library::note_auto_download_waiting(library, id);
        // Chosen by the storer; what the window took on meanwhile is not queued twice.
        if (refresh && message.stored) {
            for (const AutoDownloadCandidate& candidate : message.auto_downloads) {
                downloads.enqueue(DownloadRequest{candidate.episode_id, candidate.podcast_id});
            }
        }
        if (message.applied == Applied::Views) {
            message.auto_download_waiting = {};
            message.auto_downloads = {};
            next_turn(Applied::Downloads);
            return;
        }
    }
    feed_or_sync_busy = false;
    if (!message.finished) return;
    UiMessage::FeedJobFinished& result = *message.finished;
    auto& summary = message.stored;
    std::visit(Overloaded{
                   [&](const FeedJobMode::Refresh& mode) {
                       if (!summary) {
                           announce_error(summary.error());
                           return;
                       }
                       // A failed write leaves the refresh due again; nothing to tell.
                       const std::int64_t now = clock().unix_now_secs();
                       if (result.failed == 0) {
                           (void)settings::set_refreshed(library.db, now);
                       } else {
                           (void)settings::set_refresh_attempt(library.db, now);
                       }

                       const auto& fresh = summary->new_episodes;
                       const std::size_t n = fresh.size();
                       std::string text = n == 0   ? tr("refresh.none")
                                          : n == 1 ? tr("refresh.new_one")
                                                   : i18n::tr(lang, "refresh.new_many", {{"n", n}});
                       if (result.failed > 0) {
                           text += ". " + tr("error.prefix") + ": " +
                                   i18n::tr(lang, "refresh.failed", {{"n", result.failed}});
                       }
                       if (mode.automatic) {
                           if (n > 0 || result.failed > 0) set_status(StatusField::Progress, text);
                       } else {
                           set_status(StatusField::Announcement, text);
                           if (n > 0) show_page(summary->new_in_inbox ? Page::Inbox : Page::Queue);
                       }
                       if (n > 0) notify_new_episodes(fresh);
                   },
                   [&](const FeedJobMode::Import& mode) {
                       if (!summary) {
                           announce_error(summary.error());
                           return;
                       }
                       set_status(StatusField::Announcement, i18n::tr(lang, "import.result",
                                                                      {{"imported", summary->feeds_applied},
                                                                       {"skipped", mode.skipped},
                                                                       {"failed", result.failed}}));
                   },
                   [&](const FeedJobMode::Subscribe&) {
                       if (!summary) {
                           announce_error(summary.error());
                           return;
                       }
                       if (result.feeds.empty()) {
                           set_status(StatusField::Announcement, tr("subscribe.failed"));
                           return;
                       }
                       const ParsedFeed& first = result.feeds.front();
                       bind_subscribed_preview(first.feed_url);
                       const std::string text =
                           first.title + " \u2713 (" + std::to_string(first.episodes.size()) + ")";
                       set_status(StatusField::Announcement, text);
                       if (view().has_preview_window()) view().set_preview_status(text);
                   },
                   [&](const FeedJobMode::Preview&) {},
               },
               result.mode.value);
}

void UiState::notify_new_episodes(const NewEpisodeNotes& fresh) {
    // Only the exact text "false" switches the notification off; a setting
    // that cannot be read does not.
    const auto stored = db::setting(library.db, "notify_new_episodes");
    if (stored && *stored && **stored == "false") return;

    // Asked once per podcast: a first refresh brings thousands of episodes
    // of each.
    const auto listing = fresh.list([&](std::optional<std::int64_t> podcast_id) {
        if (!podcast_id) return false;
        const Podcast* podcast = ui::find_podcast(podcasts, other_podcasts, *podcast_id);
        return podcast != nullptr && !podcast->preferences.notify_new_episodes;
    });
    if (listing.count == 0) return;
    notifier().notify(tr("refresh.notify_title"), new_episodes_body(listing.first_titles, listing.count));
}

}  // namespace tidelark::ui
