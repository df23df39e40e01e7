#include "app/ui/testing/gui_session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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

namespace {

// Starts "Xvfb :n -terminate" on the first free display number from 200 on;
// -terminate ends the server when its last client (this process) goes.
// Returns the display name, or empty.
std::string start_own_xvfb() {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    for (int n = 200 + static_cast<int>(getpid() % 500); n < 1200; n += 7) {
        const std::string number = std::to_string(n);
        if (fs::exists(fs::path("/tmp") / std::string(".X").append(number).append("-lock"))) continue;
        const std::string display = std::string(":").append(number);
        std::string args[] = {"Xvfb", display, "-terminate", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"};
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                        args[5].data(), args[6].data(), args[7].data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int started = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) return {};
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost the race for this number
            if (fs::exists(fs::path("/tmp/.X11-unix") / std::string("X").append(number))) return display;
            std::this_thread::sleep_for(20ms);
        }
    }
    return {};
}

}  // namespace

void start_gui_session_on_own_display() {
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (const std::string display = start_own_xvfb(); !display.empty()) setenv("DISPLAY", display.c_str(), 1);
    }
    start_gui_session();
}

void pump_events() {
    for (int round = 0; round < 3; ++round) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

}  // namespace tidelark::ui::testing
