// Operations the tick and the pump call whose commands and result handlers
// are not built yet. Each does the least it can: nothing is started, nothing
// is stored, the message's data is dropped, and a debug line names what was
// skipped. Whoever builds one of them defines it in the file of its command
// or handler and deletes it here.

#include <string_view>

#include "app/ui/state/ui_state.h"
#include "core/log.h"

namespace tidelark::ui {

namespace {

void skipped(std::string_view operation) {
    log::target("tidelark::ui")->debug("noch nicht eingebaut, übersprungen: {}", operation);
}

}  // namespace

HeadAction UiState::save_position() {
    skipped("save_position");
    return {};
}
void UiState::sleep_fired() { skipped("sleep_fired"); }
void UiState::advance_queue(const HeadAction&) { skipped("advance_queue"); }
void UiState::play_queue_head(const HeadAction&) { skipped("play_queue_head"); }
void UiState::stop_playback() { skipped("stop_playback"); }
// The feed job is built with the sync subsystem. Until then the job reports
// nothing: its guard, dropped unreported, sends JobAborted, which frees the
// feed/sync mark and shows "job.aborted".
void UiState::start_sync(bool) { skipped("start_sync"); }
runtime::Task UiState::connectivity_job(UiSender) {
    return [] { skipped("connectivity_job"); };
}
runtime::Task UiState::watch_job(WatchRequest, std::uint64_t, UiSender) {
    return [] { skipped("watch_job"); };
}

void UiState::on_chapters_loaded(UiMessage::ChaptersLoaded) { skipped("on_chapters_loaded"); }
void UiState::on_transcript_loaded(UiMessage::TranscriptLoaded) { skipped("on_transcript_loaded"); }
void UiState::on_playback_opened(UiMessage::PlaybackOpened) { skipped("on_playback_opened"); }
void UiState::on_measure_finished(UiMessage::MeasureFinished) { skipped("on_measure_finished"); }
void UiState::on_measure_progress(UiMessage::MeasureProgress) { skipped("on_measure_progress"); }
void UiState::on_artwork_loaded(UiMessage::ArtworkLoaded) { skipped("on_artwork_loaded"); }
void UiState::on_embedded_cover_found(UiMessage::EmbeddedCoverFound) { skipped("on_embedded_cover_found"); }
void UiState::on_discover_results(UiMessage::DiscoverResults) { skipped("on_discover_results"); }
void UiState::on_categories_loaded(UiMessage::CategoriesLoaded) { skipped("on_categories_loaded"); }
void UiState::on_sync_finished(UiMessage::SyncFinished) { skipped("on_sync_finished"); }
void UiState::on_sync_stage(UiMessage::SyncStage) { skipped("on_sync_stage"); }
void UiState::on_pairing(UiMessage::Pairing) { skipped("on_pairing"); }
void UiState::on_connectivity(UiMessage::Connectivity) { skipped("on_connectivity"); }
void UiState::on_watch_ended(UiMessage::WatchEnded) { skipped("on_watch_ended"); }
void UiState::ensure_loudness_analysis(std::int64_t, MeasureSource) { skipped("ensure_loudness_analysis"); }

}  // namespace tidelark::ui
