/*
 * Starts Orca as a child process and learns what it says by parsing its debug file. Each query
 * reads and parses the whole file again, so no state is cached, and an utterance's index stays
 * valid while the log only grows. The waits are polling loops over that parse, and the constructor
 * uses one itself to detect that Orca is ready.
 */
#include "testing/orca_session.h"

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/temp_dir.h"

namespace tidelark::testing {

namespace {

using namespace std::chrono_literals;

constexpr const char* PYTHON = "/usr/bin/python3";
constexpr const char* ORCA = "/usr/bin/orca";
constexpr const char* MARKER = "SPEECH OUTPUT: '";
// Orca indents the continuation lines of a timestamped message by this much.
constexpr std::size_t CONTINUATION_INDENT = 18;
constexpr auto POLL = 50ms;

// A line of 18 or more spaces and nothing else counts too, because the search then returns npos,
// which is larger than any indent.
bool is_continuation(const std::string& line) {
    return line.size() >= CONTINUATION_INDENT && line.find_first_not_of(' ') >= CONTINUATION_INDENT;
}

// What follows the closing quote: nothing, or Orca's voice (" voice=name"
// and/or the voice's settings printed as a dictionary, "{…}").
bool is_voice_tail(const std::string& tail) {
    std::size_t at = 0;
    const std::string voice = " voice=";
    if (tail.compare(0, voice.size(), voice) == 0) {
        // The voice name ends at a space or brace; with neither, the name is the whole tail. In "
        // voice=anna {…}" the space is skipped next and the braces are checked last.
        at = tail.find_first_of(" {", voice.size());
        if (at == std::string::npos) return true;
    }
    if (at < tail.size() && tail[at] == ' ') ++at;
    if (at == tail.size()) return true;
    return tail[at] == '{' && tail.back() == '}';
}

// The text between the quotes of a logged utterance, `rest` being what
// follows the opening quote.
std::string quoted_text(const std::string& rest) {
    // Tries closing quotes from the right, so apostrophes in the speech survive: "Don't stop'
    // voice=en" gives "Don't stop". Quotes inside a settings dictionary are passed over, because
    // what follows them is no valid voice tail.
    for (std::size_t end = rest.rfind('\''); end != std::string::npos; end = rest.rfind('\'', end - 1)) {
        if (is_voice_tail(rest.substr(end + 1))) return rest.substr(0, end);
        // Without this, end - 1 would wrap to npos and the search would start again from the
        // right, forever.
        if (end == 0) break;
    }
    return rest;
}

}  // namespace

std::vector<std::string> parse_orca_speech(const std::string& debug_log) {
    std::vector<std::string> lines;
    std::istringstream in(debug_log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The last line may still be being written.
    if (!debug_log.empty() && debug_log.back() != '\n' && !lines.empty()) lines.pop_back();

    std::vector<std::string> said;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // An indented line is rejected even when it holds the marker, since it belongs to the
        // message above it.
        const std::size_t marker = lines[i].find(MARKER);
        // At the start of the line, or after Orca's "HH:MM:SS.ffffff - ".
        if (marker == std::string::npos || (marker != 0 && lines[i].compare(marker - 3, 3, " - ") != 0) ||
            is_continuation(lines[i])) {
            continue;
        }
        std::string rest = lines[i].substr(marker + std::string(MARKER).size());
        // Lines are joined before the closing quote is sought, as it may be on the last of them.
        // Advancing `i` here keeps the outer loop from visiting them again.
        while (i + 1 < lines.size() && is_continuation(lines[i + 1])) {
            rest += "\n" + lines[++i].substr(CONTINUATION_INDENT);
        }
        said.push_back(quoted_text(rest));
    }
    return said;
}

bool OrcaSession::available(std::string* reason) {
    for (const char* tool : {PYTHON, ORCA}) {
        if (access(tool, X_OK) != 0) {
            if (reason != nullptr) *reason = std::string("not installed: ") + tool;
            return false;
        }
    }
    // Uses the same interpreter that later runs Orca, so a module missing from it shows up here.
    const ProcessResult probe = run_process({PYTHON, "-c", "import orca.speech, pyatspi"});
    if (probe.exit_code() != 0) {
        if (reason != nullptr) *reason = "Orca's modules do not load: " + probe.stderr_text;
        return false;
    }
    return true;
}

OrcaSession::OrcaSession(const DesktopSession& desktop, std::chrono::milliseconds limit)
    : debug_file_(desktop.root() / "orca-debug.txt") {
    EnvChanges env = desktop.env();
    // Orca's own words (roles, states) in English whatever the program says.
    env["LANG"] = "C.UTF-8";
    // LC_ALL overrides LANG, and LANGUAGE can choose the language of messages, so a value left in
    // either could undo the setting above.
    env["LANGUAGE"] = std::nullopt;
    env["LC_ALL"] = std::nullopt;
    orca_ = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{PYTHON, source_path("testing/orca_oracle.py").string(), debug_file_.string()}, env);
    // The destructor does not run when a constructor throws, so the failure branch kills and reaps
    // the process itself. It takes the error output first, for the message.
    if (!wait_for("Screen reader on", 0, limit)) {
        const std::string output = orca_->stderr_text();
        kill(orca_->pid(), SIGKILL);
        orca_->wait();
        throw std::runtime_error("Orca did not start: " + output);
    }
}

OrcaSession::~OrcaSession() {
    // A finished process gets no signal, since its id may have passed to another one.
    if (!orca_->finished()) kill(orca_->pid(), SIGKILL);
    orca_->wait();
}

int OrcaSession::pid() const { return orca_->pid(); }

std::vector<std::string> OrcaSession::utterances() const { return parse_orca_speech(read_file(debug_file_)); }

std::optional<std::size_t> OrcaSession::wait_for(const std::function<bool(const std::string&)>& match,
                                                 std::size_t from, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto said = utterances();
        for (std::size_t i = from; i < said.size(); ++i) {
            if (match(said[i])) return i;
        }
        // Checked after the scan, so even a limit of zero looks at the log once.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(POLL);
    }
}

std::optional<std::size_t> OrcaSession::wait_for(const std::string& text, std::size_t from,
                                                 std::chrono::milliseconds limit) const {
    return wait_for([&](const std::string& said) { return said.find(text) != std::string::npos; }, from, limit);
}

// Each change in the count restarts the quiet period. With 1500 ms of quiet and the last utterance
// noticed at 400 ms, it returns true at about 1900 ms, give or take a poll.
bool OrcaSession::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t seen = count();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(POLL);
        const std::size_t now = count();
        if (now != seen) {
            seen = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= quiet) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> OrcaSession::said(std::size_t from, const std::vector<std::string>& sentences) const {
    const auto all = utterances();
    std::vector<std::string> heard;
    for (std::size_t i = from; i < all.size(); ++i) {
        // The longest one it contains: "Played" inside "Played all" is
        // the longer sentence when both are listed.
        const std::string* best = nullptr;
        for (const std::string& sentence : sentences) {
            // An utterance yields at most one sentence, even if it contains several; between equal
            // lengths the one listed first wins.
            if (all[i].find(sentence) != std::string::npos && (best == nullptr || sentence.size() > best->size())) {
                best = &sentence;
            }
        }
        if (best != nullptr) heard.push_back(*best);
    }
    return heard;
}

// The numbers printed are the indices that wait_for returns and `from` accepts, so a failure
// message can be matched to the calls in the test.
std::string OrcaSession::transcript(std::size_t from) const {
    const auto all = utterances();
    std::string text = "Orca said (from " + std::to_string(from) + "):\n";
    for (std::size_t i = from; i < all.size(); ++i) text += "  " + std::to_string(i) + ": " + all[i] + "\n";
    return text;
}

}  // namespace tidelark::testing
