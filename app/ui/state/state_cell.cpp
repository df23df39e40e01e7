/*
 * Both timers enter the state through the cell, so a turn that finds it borrowed is logged and
 * dropped, not queued.
 */
#include "app/ui/state/state_cell.h"

#include "core/log.h"

namespace tidelark::ui {

void StateCell::log_skipped() {
    log::target("tidelark::ui")->debug("re-entrant UI event skipped while the state was borrowed");
}

void on_tick(StateCell& cell) {
    cell.enter([](UiState& state) { state.tick(); });
}

void on_poll_timer(StateCell& cell) {
    cell.enter([](UiState& state) { state.pump_messages(); });
}

}  // namespace tidelark::ui
