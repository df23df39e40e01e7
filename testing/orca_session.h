#pragma once
// The Orca screen reader running on a DesktopSession, as the oracle of what a
// user hears: every utterance it would speak, in order, read from its debug
// file (Orca runs without a speech server; see testing/orca_oracle.py).
//
//   DesktopSession desktop;
//   OrcaSession orca(desktop);                 // Orca listening when it returns
//   ProgramDriver program(program_binary(), desktop, env, log);
//   program.wait_ready();
//   const std::size_t from = orca.count();     // what was said so far
//   program.key("F4");
//   ASSERT_TRUE(orca.wait_for("Queue empty", from)) << orca.transcript(from);
//   EXPECT_EQ(orca.said(from, {"Played", "Queue empty"}), (std::vector<std::string>{"Played", "Queue empty"}));
//
// Orca speaks what it reads when it handles an event, so waits poll and are
// bounded; a test fails with the transcript, never hangs. Orca is ended with
// SIGKILL by its process id (it may ignore SIGTERM). Tests that use it are
// named Orca* and run one at a time (app/CMakeLists.txt gives them a resource
// lock), so two screen readers never compete for the processor.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/desktop_session.h"
#include "testing/subprocess.h"

namespace tidelark::testing {

// The utterances in an Orca debug log, in order: the text between the quotes
// of each `SPEECH OUTPUT: '…'` line, with the voice Orca appends dropped and
// continuation lines joined back with "\n".
std::vector<std::string> parse_orca_speech(const std::string& debug_log);

class OrcaSession {
public:
    // Starts Orca on the desktop and waits until it has said that it is on.
    // Throws std::runtime_error with Orca's output when it does not start
    // within `limit`.
    explicit OrcaSession(const DesktopSession& desktop, std::chrono::milliseconds limit = std::chrono::seconds(60));
    ~OrcaSession();  // SIGKILL
    OrcaSession(const OrcaSession&) = delete;
    OrcaSession& operator=(const OrcaSession&) = delete;

    // Whether Orca and its Python modules are installed; the reason when not.
    static bool available(std::string* reason);

    // Everything said so far, in order.
    std::vector<std::string> utterances() const;
    // How many utterances so far: a mark to read from after the next key.
    std::size_t count() const { return utterances().size(); }

    // Polls until an utterance from the `from`th on satisfies `match`;
    // returns its index, or none when `limit` passes first.
    std::optional<std::size_t> wait_for(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // The same for an utterance that contains `text`.
    std::optional<std::size_t> wait_for(const std::string& text, std::size_t from = 0,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Polls until Orca has said nothing new for `quiet`; false when it is
    // still talking after `limit`.
    bool wait_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(1500),
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Of the utterances from the `from`th on, each one that contains one of
    // `sentences`, as that sentence, in the order heard: the sentences a
    // test sent, with how often and in which order they were heard, among
    // whatever else Orca said (focus, roles, key names).
    std::vector<std::string> said(std::size_t from, const std::vector<std::string>& sentences) const;

    // The utterances from the `from`th on, one a line, numbered: for the
    // message of a failed expectation.
    std::string transcript(std::size_t from = 0) const;

    std::filesystem::path debug_file() const { return debug_file_; }
    int pid() const;

private:
    std::filesystem::path debug_file_;
    std::unique_ptr<SpawnedProcess> orca_;
};

}  // namespace tidelark::testing
