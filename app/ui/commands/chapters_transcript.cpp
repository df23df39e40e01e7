// The chapter list of an episode, the probe that looks for chapters the feed
// did not give (in the chapters document or inside the audio file), and the
// transcript, with the results of their jobs. Chapter and transcript texts
// come from feeds: the detail pane shows them as plain text.

#include <algorithm>
#include <utility>

#include "app/jobs/media_jobs.h"
#include "app/jobs/transcript_job.h"
#include "app/ui/state/ui_state.h"
#include "app/ui/views/position_text.h"
#include "core/db/analysis.h"
#include "core/library/playback.h"
#include "core/log.h"
#include "core/trim.h"

namespace tidelark::ui {

namespace {

// Puts the chapters, or the time the probe found none, into the copies of
// the episode that the podcast lists hold (the first match per podcast).
template <class Change>
void change_loaded_copies(std::vector<Podcast>& podcasts, std::int64_t episode_id, const Change& change) {
    for (Podcast& podcast : podcasts) {
        const auto it = std::find_if(podcast.episodes.begin(), podcast.episodes.end(),
                                     [&](const Episode& episode) { return episode.id == episode_id; });
        if (it != podcast.episodes.end()) change(*it);
    }
}

}  // namespace

void UiState::show_chapters() {
    if (!selection) {
        set_status(StatusField::Announcement, tr("player.no_episode"));
        return;
    }
    const Episode episode = *selection;
    if (!episode.chapters.empty()) {
        std::vector<std::string> lines;
        lines.reserve(episode.chapters.size());
        for (const Chapter& chapter : episode.chapters) {
            lines.push_back(time_text(chapter.start_ms) + " \u2014 " + chapter.title);
        }
        const auto chosen = dialogs().choice(tr("detail.chapters"), episode.title, lines, 0);
        if (!chosen || *chosen >= episode.chapters.size()) return;
        const Chapter& chapter = episode.chapters[*chosen];
        const std::uint64_t target = static_cast<std::uint64_t>(std::max<std::int64_t>(chapter.start_ms, 0));
        if (episode.id && current_episode && current_episode->id == episode.id) {
            seek_to(target);
        } else {
            // Another episode begins at the chapter once it has opened.
            start_playback(target);
        }
        set_status(StatusField::Announcement,
                   time_text(static_cast<std::int64_t>(target)) + " - " + chapter.title);
        return;
    }
    if (!episode.id) {
        set_status(StatusField::Announcement, tr("chapter.none"));
        build_detail_content(episode);
        return;
    }
    const std::int64_t id = *episode.id;
    if (chapters_loading.contains(id)) {
        set_status(StatusField::Announcement, tr("chapter.loading"));
        return;
    }
    if (chapter_errors.contains(id)) {
        // The last probe failed: the command tries again.
        set_status(StatusField::Announcement, tr("chapter.loading"));
        load_embedded_chapters(episode, true);
        build_detail_content(episode);
        return;
    }
    set_status(StatusField::Announcement, tr("chapter.none"));
    build_detail_content(episode);
}

void UiState::load_embedded_chapters(const Episode& episode, bool force) {
    if (!episode.chapters.empty() || !episode.id) return;
    const std::int64_t id = *episode.id;
    if (episode.chapters_checked_at) {
        if (!force) return;
    } else if (!force && chapter_errors.contains(id)) {
        return;  // a failed probe is not repeated on its own
    }
    if (force) chapter_errors.erase(id);

    jobs::ChaptersJobInput input;
    input.episode_id = id;
    input.chapters_url = episode.chapters_url;
    if (auto item = library::playback_item(library, id)) {
        input.source = item->source;
        input.local = item->is_local;
    } else if (!episode.chapters_url) {
        return;
    }
    start_job(jobs::JobKind::Chapters{id}, JobStart{"chapters", JobThread::Blocking},
              [&](jobs::JobGuard guard) -> runtime::Task {
                  return [input = std::move(input), guard = std::move(guard)]() mutable {
                      jobs::chapters_job(std::move(input), std::move(guard));
                  };
              });
}

void UiState::show_transcript() {
    if (!selection || !selection->transcript_url) {
        set_status(StatusField::Announcement, tr("transcript.none"));
        return;
    }
    const Episode episode = *selection;
    if (!episode.id) return;
    const std::int64_t id = *episode.id;
    // A second press while the transcript loads neither speaks nor starts a job.
    if (transcripts_loading.contains(id)) return;
    set_status(StatusField::Announcement, tr("transcript.loading"));
    jobs::TranscriptJobInput input{id, *episode.transcript_url, episode.title};
    start_job(jobs::JobKind::Transcript{id}, JobStart{"transcript", JobThread::Blocking},
              [&](jobs::JobGuard guard) -> runtime::Task {
                  return [input = std::move(input), guard = std::move(guard)]() mutable {
                      jobs::transcript_job(std::move(input), std::move(guard));
                  };
              });
}

void UiState::on_chapters_loaded(UiMessage::ChaptersLoaded message) {
    const std::int64_t id = message.episode_id;
    const bool selected = selection && selection->id == id;
    if (!message.result) {
        log::target("tidelark::ui")->warn("chapters fetch failed: {}", message.result.error());
        chapter_errors[id] = message.result.error();
        if (selected) {
            build_detail_content(*selection);
            set_status(StatusField::Announcement, tr("chapter.failed"));
        }
        return;
    }
    std::vector<Chapter>& chapters = *message.result;
    if (!chapters.empty()) {
        if (auto stored = db::store_chapters(library.db, id, chapters); !stored) {
            announce_error(stored.error());
            return;
        }
        const auto give = [&](Episode& episode) { episode.chapters = chapters; };
        change_loaded_copies(podcasts, id, give);
        change_loaded_copies(other_podcasts, id, give);
        // The loaded episode too, so that the chapter steps find them at once.
        if (current_episode && current_episode->id == id) give(*current_episode);
        if (selected) {
            give(*selection);
            build_detail_content(*selection);
        }
        return;
    }
    if (auto noted = db::set_chapters_checked_at(library.db, id); !noted) {
        log::target("tidelark::ui")->warn("noting absent chapters failed: {}", noted.error().display());
    }
    const std::int64_t now = clock().unix_now_secs();
    const auto note = [&](Episode& episode) { episode.chapters_checked_at = now; };
    change_loaded_copies(podcasts, id, note);
    change_loaded_copies(other_podcasts, id, note);
    if (selected) note(*selection);
}

void UiState::on_transcript_loaded(UiMessage::TranscriptLoaded message) {
    // Only for the episode still selected; a late answer changes nothing.
    if (!selection || selection->id != message.episode_id) return;
    if (message.is_error) {
        announce_error_message(std::move(message.text));
        return;
    }
    if (trim_white_space(message.text).empty()) {
        set_status(StatusField::Announcement, tr("transcript.none"));
        return;
    }
    const std::string heading = message.title + " \u2014 " + tr("detail.transcript");
    show_description_page(message.title, heading, message.text);
    set_status(StatusField::Announcement, tr("detail.transcript"));
}

}  // namespace tidelark::ui
