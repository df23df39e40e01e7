/*
 * Runs a GUI program as a child process, sends it keys through xdotool, and reads it back through
 * its accessible tree and a separate Python listener. Input goes through focus_top_window first,
 * since xdotool delivers to whatever window has the focus. The waits are loops that test, check
 * for a dead program or a passed deadline, and sleep. A wait that fails adds a failure to the
 * running test, which StepGuard notices when its scope ends and answers by saving artefacts.
 * wait_ready has to run before keys are sent, because it finds the main window that the focus
 * handling falls back on. The query functions at the end are independent of the driver and open
 * their own connection for each call.
 */
#include "testing/program_driver.h"

#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace tidelark::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* XDOTOOL = "/usr/bin/xdotool";
constexpr const char* FFMPEG = "/usr/bin/ffmpeg";
constexpr const char* PYTHON = "/usr/bin/python3";
constexpr auto POLL = 150ms;

// Turns xdotool's output, one decimal window id per line, into numbers. "41943044\n\nabc\n" gives
// just 41943044: the blank line is skipped, and "abc" is dropped because strtoul leaves end at the
// start of the line when it finds no digits. Output without ids gives an empty vector, which
// callers read as "no window".
std::vector<unsigned long> window_ids(const std::string& text) {
    std::vector<unsigned long> ids;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        char* end = nullptr;
        const unsigned long id = std::strtoul(line.c_str(), &end, 10);
        if (end != line.c_str()) ids.push_back(id);
    }
    return ids;
}

ProcessResult xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), XDOTOOL);
    return run_process(args);
}

std::string describe(const StatusFields& fields) {
    return "status bar: \"" + fields.announcement + "\" | \"" + fields.progress + "\"";
}

// Makes a test name or step label usable as a single folder name: "Suite.Plays/2" becomes
// "Suite_Plays_2", so a slash cannot open another folder level. The test is per byte and ASCII
// only, so a two-byte UTF-8 letter turns into two underscores. Different labels can therefore end
// up with the same name.
std::string safe_name(std::string text) {
    for (char& c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!plain) c = '_';
    }
    return text;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last sleep. The limit is not applied inside done(): a slow condition can
// make the call last longer. An exception from done() passes through to the caller.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// The desktop is kept by reference, because save_artefacts asks it for the display later, so it
// must outlive the driver. Entries of env are written after the desktop's, so for a name in both
// the value from env wins.
ProgramDriver::ProgramDriver(const std::string& binary, const DesktopSession& desktop, const EnvChanges& env,
                             fs::path log_file)
    : desktop_(desktop), log_file_(std::move(log_file)) {
    EnvChanges all = desktop.env();
    for (const auto& [name, value] : env) all[name] = value;
    process_ = std::make_unique<SpawnedProcess>(std::vector<std::string>{binary}, all);
}

ProgramDriver::~ProgramDriver() {
    // The listener first: it follows the program's events on the bus.
    announcements_.reset();
}

int ProgramDriver::pid() const { return process_->pid(); }

// ended_ is set once the result has been collected by wait_exit or kill_hard; from then on the
// process itself is no longer asked.
bool ProgramDriver::running() { return !ended_ && !process_->finished(); }

std::vector<unsigned long> ProgramDriver::windows() const {
    return window_ids(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid())}).stdout_text);
}

unsigned long ProgramDriver::focused_window() const {
    const ProcessResult focus = xdotool({"getwindowfocus"});
    const auto ids = window_ids(focus.stdout_text);
    return ids.empty() ? 0 : ids.front();
}

// Three phases share one deadline: find the window, wait for a filled status bar, take the focus.
// Time spent in one phase is missing from the next. The first two phases also stop early when the
// program ends, and pass on its stderr as the cause.
void ProgramDriver::wait_ready(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto out_of_time = [&] { return std::chrono::steady_clock::now() > deadline; };
    while (main_window_ == 0) {
        if (!running()) throw std::runtime_error("the program ended at start: " + process_->stderr_text());
        const auto found = window_ids(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid()), "--name",
                                               "^TideLark$"})
                                          .stdout_text);
        if (!found.empty()) {
            main_window_ = found.front();
            break;
        }
        if (out_of_time()) throw std::runtime_error("the main window never showed");
        std::this_thread::sleep_for(POLL);
    }
    // The window is on the bus a little after it shows; its status bar last.
    for (;;) {
        if (!running()) throw std::runtime_error("the program ended at start: " + process_->stderr_text());
        try {
            const auto nodes = tree();
            const bool has_status = std::any_of(nodes.begin(), nodes.end(), [](const A11yNode& n) {
                return n.role == "status bar";
            });
            // A status bar alone is not enough: its first field must hold a sentence. status()
            // reads the tree afresh, so this looks at a later moment than nodes does.
            if (has_status && !status().announcement.empty()) break;
        } catch (const std::exception&) {
            // the bus may not know the program yet
        }
        if (out_of_time()) throw std::runtime_error("the main window never reached the accessibility bus");
        std::this_thread::sleep_for(POLL);
    }
    // The request is repeated until the focus reads back as the main window, since sending it once
    // does not prove that it took effect.
    while (focused_window() != main_window_) {
        xdotool({"windowfocus", std::to_string(main_window_)});
        if (out_of_time()) throw std::runtime_error("the main window never got the keyboard focus");
        std::this_thread::sleep_for(50ms);
    }
}

void ProgramDriver::focus_top_window() {
    // The top window is looked up again on each round, so a dialog that opens or closes meanwhile
    // is taken into account. The result is ignored: after 5 s without success the caller still
    // sends its keys, and a later wait has to show that they missed.
    poll_until(
        [&] {
            // Stacking order, bottom first: the last one was shown or raised last.
            const auto mine = windows();
            const unsigned long top = mine.empty() ? main_window_ : mine.back();
            if (focused_window() == top) return true;
            xdotool({"windowfocus", std::to_string(top)});
            return false;
        },
        5s);
}

void ProgramDriver::key(const std::string& combination) {
    focus_top_window();
    xdotool({"key", "--clearmodifiers", combination});
}

void ProgramDriver::type(const std::string& text) {
    focus_top_window();
    // The "--" ends xdotool's options, so text that starts with a dash is typed and not parsed.
    // The delay is in milliseconds between keystrokes.
    xdotool({"type", "--delay", "5", "--", text});
}

std::vector<A11yNode> ProgramDriver::tree() const {
    return read_a11y_tree(pid(), [] { std::this_thread::sleep_for(5ms); }, 30s);
}

// The tree is a flat list in which a node's descendants follow it with a greater depth. For a
// status bar at depth 2, the scan runs until the next node of depth 2 or less and takes just
// labels at depth 3. The first label is the announcement, the second the progress. Without a
// status bar, or with too few labels, the fields stay empty.
StatusFields ProgramDriver::status() const {
    const auto nodes = tree();
    StatusFields fields;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].role != "status bar") continue;
        std::vector<std::string> labels;
        for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j) {
            if (nodes[j].depth == nodes[i].depth + 1 && nodes[j].role == "label") {
                // A label without text of its own is represented by its accessible name.
                labels.push_back(nodes[j].text.empty() ? nodes[j].name : nodes[j].text);
            }
        }
        if (!labels.empty()) fields.announcement = labels[0];
        if (labels.size() > 1) fields.progress = labels[1];
        break;
    }
    return fields;
}

// Keeps the last reading outside the loop so that a failure can show it. The program is checked
// before each reading, so once it has ended no further reading is tried, and the caller gets
// nullopt along with a recorded test failure.
std::optional<StatusFields> ProgramDriver::wait_status(const std::function<bool(const StatusFields&)>& done,
                                                       const std::string& what, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    StatusFields last;
    for (;;) {
        if (!running()) {
            ADD_FAILURE() << "the program ended while waiting for " << what << "; last " << describe(last);
            return std::nullopt;
        }
        try {
            last = status();
            if (done(last)) return last;
        } catch (const std::exception& e) {
            // A failed read does not end the wait. It replaces the progress field with the error
            // and leaves the announcement from the last good read, so a timeout message shows
            // both.
            last.progress = std::string("(unreadable: ") + e.what() + ")";
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "timed out waiting for " << what << "; last " << describe(last);
            return std::nullopt;
        }
        std::this_thread::sleep_for(POLL);
    }
}

std::optional<std::vector<A11yNode>> ProgramDriver::wait_tree(
    const std::function<bool(const std::vector<A11yNode>&)>& done, const std::string& what,
    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!running()) {
            ADD_FAILURE() << "the program ended while waiting for " << what;
            return std::nullopt;
        }
        // An exception from the read or from done() counts as "not yet" and leads to another try
        // until the deadline.
        try {
            auto nodes = tree();
            if (done(nodes)) return nodes;
        } catch (const std::exception&) {
            // read again
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "timed out waiting for " << what;
            return std::nullopt;
        }
        std::this_thread::sleep_for(POLL);
    }
}

// Returns once the listener has reported ready, so an action started after this call is not missed
// while Python is still loading. A second call does nothing and keeps what was recorded.
void ProgramDriver::record_announcements() {
    if (announcements_) return;
    // The listener ends by itself after an hour at the latest; the driver
    // stops it long before.
    announcements_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{PYTHON, source_path("testing/a11y_probe.py").string(), "events",
                                 std::to_string(pid()), "3600"},
        EnvChanges{{"NO_AT_BRIDGE", std::nullopt}});
    const bool ready = poll_until(
        [&] {
            // A listener that has died will not print "ready" any more, so its end also stops the
            // wait; the check below tells the two cases apart.
            return announcements_->stdout_text().find("ready\n") != std::string::npos || announcements_->finished();
        },
        45s);
    if (!ready || announcements_->finished()) {
        // The error text is copied before the reset destroys the process object it comes from.
        // After the reset, recording counts as not started and can be tried again.
        const std::string why = announcements_->stderr_text();
        announcements_.reset();
        throw std::runtime_error("the announcement listener did not start: " + why);
    }
}

// Parses the listener's whole output on each call, so sentences keep their positions as the output
// grows. That is what lets a caller note the count before an action and pass it to
// wait_announcement as from.
std::vector<std::string> ProgramDriver::announcements() const {
    std::vector<std::string> sentences;
    if (!announcements_) return sentences;
    std::istringstream in(announcements_->stdout_text());
    for (std::string line; std::getline(in, line);) {
        // With exceptions switched off, a line that is not JSON comes back as discarded. A
        // half-written last line is skipped now and picked up by a later call.
        const auto json = nlohmann::json::parse(line, nullptr, false);
        // "ready", or a line still being written
        if (json.is_discarded() || !json.is_object()) continue;
        // Detail 1 means the state was switched on. The event for the same notification
        // disappearing carries 0 and is left out, so a sentence is not counted twice.
        if (json.value("type", "") == "object:state-changed:showing" && json.value("detail", 0) == 1 &&
            json.value("role", "") == "notification") {
            sentences.push_back(json.value("name", ""));
        }
    }
    return sentences;
}

std::optional<std::size_t> ProgramDriver::wait_announcement(const std::function<bool(const std::string&)>& done,
                                                            const std::string& what, std::size_t from,
                                                            std::chrono::milliseconds limit) {
    if (!announcements_) {
        ADD_FAILURE() << "waiting for " << what << " without recording announcements";
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> heard;
    for (;;) {
        heard = announcements();
        // Sentences are searched before the program is checked, so one spoken just before the
        // program ended is still found. The returned index counts from the start of the recording,
        // not from from; pass it plus one to look for the next sentence.
        for (std::size_t i = from; i < heard.size(); ++i) {
            if (done(heard[i])) return i;
        }
        if (!running()) break;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(POLL);
    }
    std::string said;
    // Joins what was heard from from on: with from 1 and A, B, C recorded, the message lists "B",
    // "C".
    for (std::size_t i = from; i < heard.size(); ++i) said += (said.empty() ? "\"" : ", \"") + heard[i] + "\"";
    ADD_FAILURE() << (running() ? "timed out waiting for " : "the program ended while waiting for ") << what
                  << "; heard since: " << (said.empty() ? "nothing" : said);
    return std::nullopt;
}

bool ProgramDriver::move_focus_to(const std::string& role, const std::string& name, const std::string& combination,
                                  int presses) {
    auto focused = [&] {
        const auto nodes = tree();
        return std::any_of(nodes.begin(), nodes.end(), [&](const A11yNode& n) {
            return n.role == role && n.name == name && n.has_state("focused");
        });
    };
    // One more check than presses: with 30 presses there are up to 31 checks, the first before any
    // key and the last after the final key. A node that already has the focus costs no key press.
    for (int i = 0; i <= presses; ++i) {
        // The focus moves when the program has handled the key: read twice.
        if (poll_until(focused, 400ms)) return true;
        if (i < presses) key(combination);
    }
    return false;
}

// The result is stored in ended_ and returned again by later calls, also when kill_hard was what
// ended the program. nullopt means that the program was still running at the limit; no test
// failure is added here, so the caller must check.
std::optional<ProcessResult> ProgramDriver::wait_exit(std::chrono::milliseconds limit) {
    if (ended_) return ended_;
    if (!poll_until([&] { return process_->finished(); }, limit)) return std::nullopt;
    ended_ = process_->wait();
    return ended_;
}

ProcessResult ProgramDriver::kill_hard() {
    // No signal is sent once the result is collected, because the system may have given the pid to
    // another process by then.
    if (!ended_) {
        ::kill(pid(), SIGKILL);
        ended_ = process_->wait();
    }
    return *ended_;
}

fs::path ProgramDriver::save_artefacts(const std::string& label) {
    const char* root = std::getenv("TIDELARK_SCREENSHOT_DIR");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "e2e";
    // An unset and an empty variable both lead to the working folder. Outside a running test the
    // test part of the path is "e2e".
    const fs::path folder = fs::path(root != nullptr && *root != '\0' ? root : ".") / "e2e-failures" /
                            safe_name(test) / safe_name(label);
    std::error_code ec;
    // Passing ec here and to copy_file keeps a file system error, such as a log that does not
    // exist yet, from throwing and losing the remaining artefacts.
    fs::create_directories(folder, ec);

    run_process({FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1280x1024",
                 "-i", desktop_.display(), "-frames:v", "1", (folder / "screen.png").string()});
    fs::copy_file(log_file_, folder / "program.log", fs::copy_options::overwrite_existing, ec);
    std::ofstream(folder / "program-output.txt") << process_->stdout_text() << "\n--- stderr ---\n"
                                                 << process_->stderr_text();
    if (announcements_) {
        std::ofstream heard(folder / "announcements.txt");
        for (const std::string& sentence : announcements()) heard << sentence << "\n";
    }
    std::ofstream tree_out(folder / "accessible-tree.jsonl");
    if (running()) {
        // Called from StepGuard's destructor, where an escaping exception would terminate the
        // whole test program. A tree that cannot be read is therefore noted in the file instead.
        try {
            for (const A11yNode& node : tree()) {
                tree_out << nlohmann::json{{"depth", node.depth},
                                           {"role", node.role},
                                           {"name", node.name},
                                           {"text", node.text},
                                           {"states", node.states}}
                                .dump()
                         << "\n";
            }
        } catch (const std::exception& e) {
            tree_out << "unreadable: " << e.what() << "\n";
        }
    } else {
        tree_out << "the program was not running\n";
    }
    return folder;
}

namespace {

// Failures the running test has recorded so far.
int failures_so_far() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a test there is no result to count, so the answer is 0 both when a guard is made and
    // when it ends.
    if (info == nullptr || info->result() == nullptr) return 0;
    const ::testing::TestResult& result = *info->result();
    int failed = 0;
    for (int i = 0; i < result.total_part_count(); ++i) failed += result.GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

}  // namespace

// Remembers the failure count at the start of the step, so failures of earlier steps do not
// trigger it. With 1 failure before and 2 at the end the artefacts are saved; with 1 and 1 nothing
// happens. The guard holds a reference, so the driver must still exist when the guard's scope
// ends.
StepGuard::StepGuard(ProgramDriver& program, std::string label)
    : program_(program), label_(std::move(label)), failures_before_(failures_so_far()) {}

StepGuard::~StepGuard() {
    if (failures_so_far() == failures_before_) return;
    const fs::path folder = program_.save_artefacts(label_);
    std::fprintf(stderr, "step \"%s\" failed; screenshot, log and accessible tree in %s\n", label_.c_str(),
                 fs::absolute(folder).c_str());
}

std::vector<std::vector<std::string>> query_rows(const fs::path& database, const std::string& sql) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and that handle holds the message
        // and must still be closed. The message is copied first because it belongs to the handle.
        // Closing a null handle does nothing.
        const std::string cause = raw != nullptr ? sqlite3_errmsg(raw) : "out of memory";
        sqlite3_close(raw);
        throw std::runtime_error("cannot open " + database.string() + ": " + cause);
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    // Waits up to 5 s for a lock held by another connection before reporting the database as busy.
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw_stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
    }
    // Declared after db so that it is destroyed first: sqlite3_close refuses to close a connection
    // that still has an unfinalized statement.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw_stmt, sqlite3_finalize);
    std::vector<std::vector<std::string>> rows;
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db.get()));
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
            const auto* text = sqlite3_column_text(stmt.get(), c);
            // The text belongs to the statement and is valid only until the next step, so it is
            // copied into the row. SQLite converts other types to text, so an integer 42 arrives
            // as "42".
            row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> query_value(const fs::path& database, const std::string& sql) {
    const auto rows = query_rows(database, sql);
    // nullopt means that there was no row. A row whose first column is NULL gives "" instead, so
    // the two cases can be told apart, but NULL and an empty text cannot.
    if (rows.empty() || rows.front().empty()) return std::nullopt;
    return rows.front().front();
}

}  // namespace tidelark::testing
