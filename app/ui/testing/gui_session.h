#pragma once
// The toolkit for tests that open real windows (run under xvfb-run).

#include <chrono>
#include <functional>

namespace tidelark::ui::testing {

// Starts wx once for this test process; later calls do nothing. Log messages
// go to stderr, so no error waits on a modal box. Throws std::runtime_error
// naming the display when the toolkit cannot start.
void start_gui_session();

// The same on a virtual display of this process's own (a fresh Xvfb that
// ends with the process), for tests that press keys: on the display that
// parallel tests share, another test's window can take the keyboard focus.
// Falls back to the shared display when no Xvfb can be started.
void start_gui_session_on_own_display();

// Runs the events waiting now (a few rounds, so that GTK maps windows and
// answers the accessibility bus).
void pump_events();

// Ten rounds of pump_events: what a key press sets off has run.
void settle_events();

// Pumps events every 10 ms until `done` holds, for at most `limit`; whether
// it came to hold.
bool pump_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace tidelark::ui::testing
