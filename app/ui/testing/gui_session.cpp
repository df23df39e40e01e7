#include "app/ui/testing/gui_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

namespace tidelark::ui::testing {

void start_gui_session() {
    static bool started = false;
    if (started) return;
    wxApp::SetInstance(new wxApp);
    static char program[] = "app_tests";
    static char* argv[] = {program, nullptr};
    int argc = 1;
    // A failed start deletes the application object; the test fails here,
    // naming the display, instead of crashing on the first window.
    const char* display = std::getenv("DISPLAY");
    const std::string failed = std::string("the toolkit did not start on display ") +
                               (display != nullptr && *display != '\0' ? display : "(none)");
    if (!wxEntryStart(argc, argv)) throw std::runtime_error(failed);
    if (!wxTheApp->CallOnInit()) {
        wxTheApp->OnExit();
        wxEntryCleanup();
        throw std::runtime_error(failed);
    }
    started = true;
    delete wxLog::SetActiveTarget(new wxLogStderr);
}

namespace {

// Starts an Xvfb that picks a free display number itself (-displayfd: no two
// servers, of this test run or of another one on the machine, can race for a
// number), ended once this process has ended, however it ends. Its own
// -terminate is not enough: a session bus started for the display (when the
// tests run without one) stays connected to it. A shell holds the server and
// waits for the end of a pipe only this process writes to; the server is not
// ended from inside this process, which still talks to it while it exits.
// Returns the display name, or empty.
std::string start_own_xvfb() {
    using namespace std::chrono_literals;
    int number_pipe[2];
    if (pipe2(number_pipe, O_CLOEXEC) != 0) return {};
    int life_pipe[2];
    if (pipe2(life_pipe, O_CLOEXEC) != 0) {
        close(number_pipe[0]);
        close(number_pipe[1]);
        return {};
    }
    std::string args[] = {"sh", "-c",
                          "Xvfb -displayfd 3 -terminate -nolisten tcp -screen 0 1280x1024x24 & "
                          "read -r _; kill $! 2>/dev/null; wait"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, life_pipe[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, number_pipe[1], 3);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(number_pipe[1]);
    close(life_pipe[0]);
    // Kept open, and never written to, until this process ends (close-on-exec: no child keeps it).
    const int life = life_pipe[1];
    std::string number;
    if (started == 0) {
        // The server writes the number once it accepts connections.
        const auto until = std::chrono::steady_clock::now() + 20s;
        pollfd ready{number_pipe[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            if (poll(&ready, 1, 100) <= 0) continue;
            char chunk[16];
            const ssize_t got = read(number_pipe[0], chunk, sizeof chunk);
            if (got <= 0) break;  // the server ended
            number.append(chunk, static_cast<std::size_t>(got));
        }
    }
    close(number_pipe[0]);
    if (number.find('\n') == std::string::npos) {
        close(life);  // the shell ends the server, if it started
        if (started == 0) waitpid(pid, nullptr, 0);
        return {};
    }
    number.resize(number.find('\n'));
    return ":" + number;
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
    if (wxTheApp == nullptr) return;  // no toolkit: a skipped or failed start
    for (int round = 0; round < 3; ++round) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

void settle_events() {
    for (int i = 0; i < 10; ++i) pump_events();
}

bool pump_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tidelark::ui::testing
