#pragma once
// The toolkit's side of the window's two timers: the 1000 ms tick, started
// at once and running for the life of the window, and the 100 ms job-poll
// timer, created stopped (job starts start it, the pump stops it). Both
// belong to the main frame; each frame event of a timer runs only its own
// handler, through the re-entry guard.

#include <chrono>

#include <wx/event.h>
#include <wx/timer.h>

#include "app/ui/platform/timer.h"
#include "app/ui/state/state_cell.h"

namespace tidelark::ui {

// A wxTimer whose events go to `owner` with `id`.
class WxTimer final : public Timer {
public:
    WxTimer(wxEvtHandler& owner, int id) : timer_(&owner, id) {}
    bool is_running() const override { return timer_.IsRunning(); }
    void start(std::chrono::milliseconds interval) override {
        timer_.Start(static_cast<int>(interval.count()), wxTIMER_CONTINUOUS);
    }
    void stop() override { timer_.Stop(); }
    int id() const { return timer_.GetId(); }
    int interval_ms() const { return timer_.GetInterval(); }

private:
    wxTimer timer_;
};

// Creates both timers on `frame`, binds `ui::on_tick` and `ui::on_poll_timer`
// to them, stores them in the state (stopping and destroying timers that
// were there) and starts the tick. The bindings hold the cell. A message
// arriving while none waits also runs `ui::on_poll_timer`, at the loop's
// next turn.
void install_timers(wxEvtHandler& frame, const SharedState& cell);

}  // namespace tidelark::ui
