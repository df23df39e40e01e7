// The message pump: every result of background work arrives here as one
// UiMessage and is applied on the UI thread, in arrival order. The first step
// for each message frees the in-flight mark of the job that sent it, so a
// result handler that starts the next job of the same kind is not refused.

#include <chrono>
#include <utility>
#include <vector>

#include "app/ui/state/overloaded.h"
#include "app/ui/state/ui_state.h"
#include "core/log.h"

namespace tidelark::ui {

void UiState::drain_messages() {
    // What is waiting now, in arrival order, for at most DRAIN_SLICE: the
    // rest waits for the next pump, so that the window's loop gets idle
    // turns in between (a screen reader's request needs several). What the
    // handlers send while they run waits for the next pump too.
    const auto started = std::chrono::steady_clock::now();
    for (UiMessage& message : ui_receiver.drain()) pending_messages.push_back(std::move(message));
    while (!pending_messages.empty()) {
        UiMessage message = std::move(pending_messages.front());
        pending_messages.pop_front();
        on_message(std::move(message));
        if (const auto now = std::chrono::steady_clock::now(); now - started >= DRAIN_SLICE || pump_yielded) {
            pump_yielded = false;
            drain_paused_until = now + DRAIN_PAUSE;
            break;
        }
    }
    if (!pending_messages.empty()) {
        start_poll_timer();
    } else if (!marked_job_in_flight() && poll_timer) {
        poll_timer->stop();
    }
}

void UiState::pump_messages() {
    if (std::chrono::steady_clock::now() < drain_paused_until) {
        start_poll_timer();  // the waiting messages come at its next turn
        return;
    }
    drain_messages();
}

void UiState::on_message(UiMessage message) {
    using M = UiMessage;
    std::visit(Overloaded{
                   [&](M::FeedJobFinished& m) {
                       feed_or_sync_busy = false;
                       on_feed_results(std::move(m));
                   },
                   [&](M::DownloadFinished& m) {
                       downloads.finish(m.episode_id);
                       on_download_finished(std::move(m));
                   },
                   [&](M::DownloadProgress& m) { on_download_progress(std::move(m)); },
                   [&](M::ChaptersLoaded& m) {
                       chapters_loading.erase(m.episode_id);
                       on_chapters_loaded(std::move(m));
                   },
                   [&](M::TranscriptLoaded& m) {
                       transcripts_loading.erase(m.episode_id);
                       on_transcript_loaded(std::move(m));
                   },
                   [&](M::PlaybackOpened& m) {
                       // A result of an older start is stale for good: its
                       // source is dropped here, nothing is shown.
                       if (m.generation != playback_generation) return;
                       opening = false;
                       on_playback_opened(std::move(m));
                   },
                   [&](M::MeasureFinished& m) {
                       measuring.erase(m.episode_id);
                       on_measure_finished(std::move(m));
                   },
                   [&](M::MeasureProgress& m) { on_measure_progress(std::move(m)); },
                   [&](M::ArtworkLoaded& m) { on_artwork_loaded(std::move(m)); },
                   [&](M::EmbeddedCoverFound& m) { on_embedded_cover_found(std::move(m)); },
                   [&](M::DiscoverResults& m) {
                       search_busy = false;
                       on_discover_results(std::move(m));
                   },
                   [&](M::CategoriesLoaded& m) {
                       search_busy = false;
                       on_categories_loaded(std::move(m));
                   },
                   [&](M::SyncFinished& m) {
                       feed_or_sync_busy = false;
                       on_sync_finished(std::move(m));
                   },
                   [&](M::SyncStage& m) { on_sync_stage(std::move(m)); },
                   [&](M::Pairing& m) { on_pairing(std::move(m)); },
                   // The probe and watch flags are cleared inside their arms.
                   [&](M::Connectivity& m) { on_connectivity(std::move(m)); },
                   [&](M::WatchEnded& m) { on_watch_ended(std::move(m)); },
                   [&](M::JobAborted& m) {
                       clear_mark(m.kind);
                       on_job_aborted(m);
                   },
                   // A part of a running feed job leaves its mark set.
                   [&](M::FeedsFetched& m) { on_feed_part(std::move(m)); },
                   // The mark of the feed job, kept while the storer worked, ends here.
                   [&](M::FeedsStored& m) { on_feeds_stored(std::move(m)); },
               },
               message.value);
}

void UiState::on_job_aborted(const UiMessage::JobAborted& message) {
    using K = jobs::JobKind;
    const auto show = [&](StatusField field) { set_status(field, tr("job.aborted")); };
    std::visit(Overloaded{
                   [&](const K::Fetch&) {
                       on_feed_job_aborted();
                       show(StatusField::Announcement);
                   },
                   [&](const K::Sync&) { show(StatusField::Announcement); },
                   [&](const K::Search&) { show(StatusField::Announcement); },
                   [&](const K::Transcript&) { show(StatusField::Announcement); },
                   [&](const K::Chapters&) { show(StatusField::Progress); },
                   [&](const K::Download&) { show(StatusField::Progress); },
                   [&](const K::Playback& k) {
                       if (k.generation == playback_generation) show(StatusField::Progress);
                   },
                   [&](const K::Measure& k) {
                       log::target("tidelark::ui")->warn("Messung für Episode {} abgebrochen", k.episode_id);
                   },
               },
               message.kind.value);
}

}  // namespace tidelark::ui
