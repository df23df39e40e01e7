#pragma once
// Runs programs from tests: the running test binary again with one test
// selected (for state that must start fresh in a new process, or a crash), or
// another program with its output captured.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidelark::testing {

struct ProcessResult {
    int wait_status = 0;  // as from waitpid()
    std::string stdout_text;
    std::string stderr_text;
    std::chrono::milliseconds elapsed{0};

    bool exited() const;
    int exit_code() const;      // -1 unless exited()
    int term_signal() const;    // 0 unless ended by a signal
};

// The GUI program of the same build: it is linked into the folder of the
// app test program that calls this.
std::string program_binary();

// Environment changes for the child: a value sets, none unsets.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// A program started in the background; terminated (SIGTERM) and reaped when
// dropped while still running. Its output goes to files in a temporary folder.
class SpawnedProcess {
public:
    SpawnedProcess(const std::vector<std::string>& argv, const EnvChanges& env);
    ~SpawnedProcess();
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    // Whether the process has ended (reaping it when it has).
    bool finished();
    // Sends SIGTERM and waits for the end.
    ProcessResult terminate();
    // Waits for the end.
    ProcessResult wait();
    int pid() const;
    std::string stdout_text() const;  // what it wrote so far
    std::string stderr_text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs `argv` (argv[0] a path) with the changed environment and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env = {});

// Runs this test binary with --gtest_filter=`test_name`.
ProcessResult run_self_test(const std::string& test_name, const EnvChanges& env = {});

}  // namespace tidelark::testing
