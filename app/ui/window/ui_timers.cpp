#include "app/ui/window/ui_timers.h"

#include <memory>

#include <wx/app.h>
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
    // A message that arrives while none waits is pumped at the loop's next
    // turn rather than at the job-poll timer's (up to 100 ms later): a
    // refresh's parts reach the feed storer through the pump, and its answer
    // comes back the same way. The job's thread only queues the call (on the
    // application, which outlives the window's state; the state's receiver
    // drops the waker when it goes); the pump runs on the window's thread
    // under the re-entry rule, pause included, as the timer's does.
    const std::weak_ptr<StateCell> weak = cell;
    cell->enter([&](UiState& state) {
        replace(state.tick_timer, std::make_unique<WxTimer>(frame, tick_id));
        state.tick_timer->start(TICK_INTERVAL);
        replace(state.poll_timer, std::make_unique<WxTimer>(frame, poll_id));
        state.ui_receiver.set_waker([weak] {
            if (wxTheApp == nullptr) return;
            wxTheApp->CallAfter([weak] {
                if (auto alive = weak.lock()) on_poll_timer(*alive);
            });
        });
    });
}

}  // namespace tidelark::ui
