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

void UiState::start_sync(bool) { skipped("start_sync"); }
runtime::Task UiState::connectivity_job(UiSender) {
    return [] { skipped("connectivity_job"); };
}
runtime::Task UiState::watch_job(WatchRequest, std::uint64_t, UiSender) {
    return [] { skipped("watch_job"); };
}

void UiState::on_sync_finished(UiMessage::SyncFinished) { skipped("on_sync_finished"); }
void UiState::on_sync_stage(UiMessage::SyncStage) { skipped("on_sync_stage"); }
void UiState::on_pairing(UiMessage::Pairing) { skipped("on_pairing"); }
void UiState::on_connectivity(UiMessage::Connectivity) { skipped("on_connectivity"); }
void UiState::on_watch_ended(UiMessage::WatchEnded) { skipped("on_watch_ended"); }

}  // namespace tidelark::ui
