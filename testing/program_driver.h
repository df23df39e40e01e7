#pragma once
// The real program on a DesktopSession, driven by keys as a user drives it
// (xdotool into the session's display) and read as a screen reader reads it
// (the status bar's fields from the accessibility bus). Every wait polls and
// is bounded; a wait that runs out says what it last saw.
//
//   ProgramDriver program(program_binary(), desktop, {{"TIDELARK_DB", db}}, log_file);
//   program.wait_ready();
//   program.key("ctrl+l");
//   program.type(url);
//   program.key("Return");
//   auto fields = program.wait_status([](const StatusFields& f) { return f.announcement == "A ✓ (3)"; });
//
// When a step fails, `save_artefacts` keeps what the moment looked like: a
// screenshot of the display, the program's log and output, and the
// accessible tree, in a folder named after the test and the step.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/a11y_probe.h"
#include "testing/desktop_session.h"
#include "testing/subprocess.h"

namespace tidelark::testing {

// The two fields of the status bar as the accessibility bus shows them.
struct StatusFields {
    std::string announcement;  // field 0: the sentence of the last action
    std::string progress;      // field 1: progress, buffering, background results
};

class ProgramDriver {
public:
    // Starts `binary` on the desktop with the desktop's environment and `env`
    // on top. `log_file` is the program's log, kept with the artefacts.
    ProgramDriver(const std::string& binary, const DesktopSession& desktop, const EnvChanges& env,
                  std::filesystem::path log_file);
    ~ProgramDriver();  // terminates the program when it still runs
    ProgramDriver(const ProgramDriver&) = delete;
    ProgramDriver& operator=(const ProgramDriver&) = delete;

    int pid() const;
    bool running();

    // Waits until the main window is shown, readable on the accessibility
    // bus with its status bar, and has the keyboard focus. Throws
    // std::runtime_error when it is not within `limit`.
    void wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Presses one key combination in xdotool's syntax ("ctrl+l", "F3",
    // "Return", "ctrl+shift+Up"), after giving the focus to the program's
    // window on top (see focus_top_window).
    void key(const std::string& combination);
    // Does what a window manager does and the private display has none for:
    // the window shown or raised last gets the keyboard focus. Without it a
    // modal dialog gets keys only through the toolkit's grab, never becomes
    // the active window, and none of its controls shows the focus on the
    // accessibility bus; a closed dialog would leave the focus nowhere.
    void focus_top_window();
    // Types text into whatever has the focus in the window on top.
    void type(const std::string& text);
    // The X window that has the keyboard focus; 0 when none.
    unsigned long focused_window() const;
    unsigned long main_window() const { return main_window_; }

    // The accessible tree now.
    std::vector<A11yNode> tree() const;
    StatusFields status() const;
    // Polls the status bar until `done` holds; returns what it showed last.
    // Fails the running test (with what it last saw and `what`) when the
    // time runs out or the program ends.
    std::optional<StatusFields> wait_status(const std::function<bool(const StatusFields&)>& done,
                                            const std::string& what,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Polls the accessible tree until `done` holds; same failure rules.
    std::optional<std::vector<A11yNode>> wait_tree(const std::function<bool(const std::vector<A11yNode>&)>& done,
                                                   const std::string& what,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Starts recording every sentence the program speaks from now on: the
    // status sentences, each shown through an object of role notification,
    // as a screen reader hears them. Sentences that follow each other at
    // once ("Signed in." then "Syncing…") are all kept, where the status bar
    // shows only the last. Throws std::runtime_error when the listener
    // cannot start.
    void record_announcements();
    // The sentences recorded so far, in order.
    std::vector<std::string> announcements() const;
    // Polls the recorded sentences until one of them, from the
    // `from`th on, satisfies `done`; returns its index. Fails the running
    // test like wait_status.
    std::optional<std::size_t> wait_announcement(const std::function<bool(const std::string&)>& done,
                                                 const std::string& what, std::size_t from = 0,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Presses `combination` until the node of `role` and `name` has the
    // focus (at most `presses` times). Returns whether it got there.
    bool move_focus_to(const std::string& role, const std::string& name, const std::string& combination = "Tab",
                       int presses = 30);

    // Waits for the program to end by itself (after ctrl+q) and returns how.
    std::optional<ProcessResult> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Ends the program with SIGKILL, as a crash or a power cut would.
    ProcessResult kill_hard();

    // Saves a screenshot, the log, the output, the accessible tree and the
    // recorded announcements into
    // <artefact root>/<test name>/<label>/ and returns that folder. The
    // artefact root is $TIDELARK_SCREENSHOT_DIR, else the working folder.
    std::filesystem::path save_artefacts(const std::string& label);

private:
    const DesktopSession& desktop_;
    std::filesystem::path log_file_;
    std::unique_ptr<SpawnedProcess> process_;
    std::unique_ptr<SpawnedProcess> announcements_;
    std::optional<ProcessResult> ended_;
    unsigned long main_window_ = 0;

    std::vector<unsigned long> windows() const;
};

// Saves the artefacts of `program` when the running test has failed since
// this guard was made: one per scenario step.
class StepGuard {
public:
    StepGuard(ProgramDriver& program, std::string label);
    ~StepGuard();
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;

private:
    ProgramDriver& program_;
    std::string label_;
    int failures_before_;
};

// Rows of a query on the program's database, opened read-only (the program
// may be writing; WAL lets both go on). NULL reads as "". Throws
// std::runtime_error on an SQL error.
std::vector<std::vector<std::string>> query_rows(const std::filesystem::path& database, const std::string& sql);
// The first column of the first row; none when there is no row.
std::optional<std::string> query_value(const std::filesystem::path& database, const std::string& sql);

// Polls `done` every 100 ms until it holds or `limit` passes.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tidelark::testing
