#pragma once
// Starts the toolkit for a window benchmark, which needs a display.

#include <cstdio>

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace tidelark::bench {

// Starts wx with `name` as the program's name (it must outlive the toolkit)
// and its log on stderr; false, after saying so, when no display answers.
inline bool start_wx(char* name) {
    int argc = 1;
    static char* argv[2] = {nullptr, nullptr};
    argv[0] = name;
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fmt::print(stderr, "no display: run under xvfb-run\n");
        return false;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return true;
}

}  // namespace tidelark::bench
