#pragma once
// The toolkit for tests that open real windows (run under xvfb-run).

namespace tidelark::ui::testing {

// Starts wx once for this test process; later calls do nothing. Log messages
// go to stderr, so no error waits on a modal box.
void start_gui_session();

// Runs the events waiting now (a few rounds, so that GTK maps windows and
// answers the accessibility bus).
void pump_events();

}  // namespace tidelark::ui::testing
