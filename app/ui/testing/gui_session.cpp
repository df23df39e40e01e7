#include "app/ui/testing/gui_session.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace tidelark::ui::testing {

void start_gui_session() {
    static bool started = false;
    if (started) return;
    started = true;
    wxApp::SetInstance(new wxApp);
    static char program[] = "app_tests";
    static char* argv[] = {program, nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        wxTheApp->OnExit();
        started = false;
        return;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
}

void pump_events() {
    for (int round = 0; round < 3; ++round) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

}  // namespace tidelark::ui::testing
