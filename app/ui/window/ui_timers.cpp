#include "app/ui/window/ui_timers.h"

#include <memory>

#include <wx/window.h>

namespace tidelark::ui {

namespace {

void replace(std::unique_ptr<Timer>& field, std::unique_ptr<Timer> timer) {
    if (field && field->is_running()) field->stop();
    field = std::move(timer);
}

}  // namespace

void install_timers(wxEvtHandler& frame, const SharedState& cell) {
    const int tick_id = wxWindow::NewControlId();
    const int poll_id = wxWindow::NewControlId();
    frame.Bind(
        wxEVT_TIMER, [cell](wxTimerEvent&) { on_tick(*cell); }, tick_id);
    frame.Bind(
        wxEVT_TIMER, [cell](wxTimerEvent&) { on_poll_timer(*cell); }, poll_id);
    cell->enter([&](UiState& state) {
        replace(state.tick_timer, std::make_unique<WxTimer>(frame, tick_id));
        state.tick_timer->start(TICK_INTERVAL);
        replace(state.poll_timer, std::make_unique<WxTimer>(frame, poll_id));
    });
}

}  // namespace tidelark::ui
