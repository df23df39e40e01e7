/*
 * Starts and stops the processes that make up an isolated desktop, and reads back what its
 * recorders wrote. The constructor works in order of dependence: folders, display server, bus,
 * browser recorder, then keyring and notification service, which need the display and bus address
 * in their environment. Each start is confirmed before the constructor returns, by a first line of
 * output or, for the keyring, by asking the bus. The recorders append to text files under root_,
 * and the query methods read those files again on each call. Teardown runs the other way round.
 */
#include "testing/desktop_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace tidelark::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* XVFB = "/usr/bin/Xvfb";
constexpr const char* DBUS_DAEMON = "/usr/bin/dbus-daemon";
constexpr const char* DBUS_SEND = "/usr/bin/dbus-send";
constexpr const char* KEYRING = "/usr/bin/gnome-keyring-daemon";
constexpr const char* PYTHON = "/usr/bin/python3";
constexpr const char* SHELL = "/bin/sh";
// Applies to each wait separately, so a slow start of several helpers can take longer than this in
// total.
constexpr auto START_LIMIT = 20s;

// Returns an empty string until the newline is there, so half-arrived output is not taken for the
// value: "1" of a display number "12\n" must not pass. A blank first line looks the same as none.
std::string first_line(const std::string& text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// Polls a started helper's output until its first full line arrives.
std::string wait_for_first_line(SpawnedProcess& process, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        // Output is looked at before the exit check, so a helper's line still counts if the helper
        // has already ended.
        std::string line = first_line(process.stdout_text());
        if (!line.empty()) return line;
        // A helper that ended without a line won't deliver one; leaving early reports its error
        // text at once instead of after the full limit.
        if (process.finished()) break;
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error(what + " did not start: " + process.stderr_text());
}

void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                  fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the permissions change.
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Checks the tools in order and names the first one missing; reason may be null. It starts
// nothing, so a true result does not promise that the constructor succeeds.
bool DesktopSession::available(std::string* reason) {
    for (const char* tool : {XVFB, DBUS_DAEMON, DBUS_SEND, KEYRING, PYTHON, "/usr/bin/xdotool"}) {
        if (access(tool, X_OK) != 0) {
            if (reason != nullptr) *reason = std::string("not installed: ") + tool;
            return false;
        }
    }
    return true;
}

// If a step throws, the destructor does not run; the members built so far are destroyed in reverse
// order of declaration, which ends the processes' owners from the last back to the display.
DesktopSession::DesktopSession() {
    for (const char* folder : {"home", "data", "config", "cache", "runtime", "bin"}) {
        fs::create_directories(root_ / folder);
    }
    // The XDG base directory standard wants the runtime folder open to its owner alone.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);

    // -displayfd picks a free display itself, so parallel tests never race
    // for a number; -noreset keeps the server as it is between program runs.
    xvfb_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{XVFB, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                                 "-noreset"},
        EnvChanges{});
    // Descriptor 1 is the server's standard output, so its first line is the bare number: "7"
    // becomes ":7".
    display_ = ":" + wait_for_first_line(*xvfb_, "Xvfb");

    // Helpers the bus starts on demand inherit its output; the address is
    // its first line.
    bus_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{DBUS_DAEMON, "--session", "--nofork", "--print-address=1"},
        EnvChanges{{"DISPLAY", display_},
                   {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
                   {"HOME", home().string()},
                   // The accessibility bus keeps its switches in the settings
                   // (dconf) below these: a desktop of its own shares none.
                   {"XDG_CONFIG_HOME", (root_ / "config").string()},
                   {"XDG_DATA_HOME", data_home().string()},
                   {"XDG_CACHE_HOME", (root_ / "cache").string()}});
    bus_address_ = wait_for_first_line(*bus_, "dbus-daemon");

    // The browser stand-in: the toolkit asks GIO for the https handler first
    // and falls back to xdg-open, so both lead to the recorder.
    const fs::path recorder = root_ / "bin" / "xdg-open";
    // printf repeats its format for each argument, so every argument lands on a line of its own,
    // and appending keeps the order. It must be executable, hence owner_all.
    write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (root_ / "opened-links.txt").string() + "'\n",
               fs::perms::owner_all);
    // Sits in the applications folder below XDG_DATA_HOME, where GIO looks for handlers; the file
    // name has to match the entries in mimeapps.list below.
    write_file(data_home() / "applications" / "recording-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" + recorder.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    write_file(root_ / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\n"
               "x-scheme-handler/https=recording-browser.desktop\n");

    // Taken only now because env() copies display_ and bus_address_, which are both empty before
    // the steps above.
    const EnvChanges session_env = env();
    own_env_.emplace();
    own_env_->set("DISPLAY", display_)
        .set("DBUS_SESSION_BUS_ADDRESS", bus_address_)
        .set("AT_SPI_BUS_ADDRESS", std::nullopt)
        .set("NO_AT_BRIDGE", std::nullopt);

    // A keyring works without a desktop only with a non-empty password.
    keyring_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{SHELL, "-c",
                                 std::string("printf %s e2e-password | exec ") + KEYRING +
                                     " --foreground --unlock --components=secrets"},
        session_env);
    notifier_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{PYTHON, source_path("testing/fake_notifications.py").string(),
                                 (root_ / "notifications.jsonl").string()},
        session_env);
    // The line must be exactly "ready"; a first line with other text is treated as a failed start.
    if (wait_for_first_line(*notifier_, "the notification service") != "ready") {
        throw std::runtime_error("the notification service did not start: " + notifier_->stderr_text());
    }
    const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
    for (;;) {
        // No line of the keyring's output is awaited. The bus is asked instead whether the secrets
        // name has an owner, which is the point from which clients can reach it.
        const ProcessResult owned = run_process(
            {DBUS_SEND, "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
            session_env);
        if (owned.stdout_text.find("boolean true") != std::string::npos) break;
        if (keyring_->finished() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the keyring did not start: " + keyring_->stderr_text());
        }
        std::this_thread::sleep_for(50ms);
    }
}

DesktopSession::~DesktopSession() {
    // The services first, then the bus (its on-demand helpers end with it),
    // the display last.
    notifier_.reset();
    keyring_.reset();
    // Reset by hand because own_env_ is declared last: left to member order, it would be restored
    // before the services had ended.
    own_env_.reset();
    bus_.reset();
    xvfb_.reset();
}

EnvChanges DesktopSession::env() const {
    // Read from this process at each call. The recorder's folder goes in front, so its xdg-open is
    // found before an installed one; without a PATH the usual system folders follow it.
    const char* path = std::getenv("PATH");
    return {
        {"DISPLAY", display_},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
        {"AT_SPI_BUS_ADDRESS", std::nullopt},
        {"NO_AT_BRIDGE", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"HOME", home().string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"PATH", (root_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
        {"BROWSER", (root_ / "bin" / "xdg-open").string()},
    };
}

// The file holds one JSON object per line. An incomplete last line is left out and turns up in a
// later call, once it is whole; missing keys become empty strings.
std::vector<RecordedNotification> DesktopSession::notifications() const {
    std::vector<RecordedNotification> found;
    for (const std::string& line : lines_of(read_file(root_ / "notifications.jsonl"))) {
        const auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) continue;  // a line still being written
        found.push_back({json.value("app_name", ""), json.value("summary", ""), json.value("body", "")});
    }
    return found;
}

std::vector<std::string> DesktopSession::opened_links() const {
    return lines_of(read_file(root_ / "opened-links.txt"));
}

}  // namespace tidelark::testing
