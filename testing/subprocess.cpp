/*
 * Starts a child with posix_spawn, merging the requested changes into the parent's environment and
 * sending both output streams to files in a private TempDir. The pid, the reaped flag and the raw
 * wait status live in Impl; finished(), wait() and terminate() share them, so that a child already
 * collected is not waited for or signalled again. run_self_test() goes through run_process(),
 * which constructs a SpawnedProcess and waits on it. Results hold copies of the file contents, so
 * they outlive the folder.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "testing/temp_dir.h"

extern char** environ;

namespace tidelark::testing {

bool ProcessResult::exited() const { return WIFEXITED(wait_status); }
int ProcessResult::exit_code() const { return exited() ? WEXITSTATUS(wait_status) : -1; }
int ProcessResult::term_signal() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

struct SpawnedProcess::Impl {
    TempDir dir;
    pid_t pid = 0;
    bool reaped = false;
    int wait_status = 0;
    std::chrono::steady_clock::time_point start;

    ProcessResult result() const {
        ProcessResult r;
        r.wait_status = wait_status;
        // Measured up to this call, not to the child's exit: if finished() reaped the child
        // earlier, the time until wait() still counts.
        r.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        r.stdout_text = read_file(dir / "stdout");
        r.stderr_text = read_file(dir / "stderr");
        return r;
    }
};

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& argv, const EnvChanges& env)
    : impl_(std::make_unique<Impl>()) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited names that `env` mentions are left out here, and the next loop adds back those
        // with a value. With A=1 inherited, {A: 2} gives only A=2 and {A: none} gives no A.
        if (env.count(name) == 0) env_text.push_back(std::move(entry));
    }
    for (const auto& [name, value] : env) {
        if (value) env_text.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    // The pointers refer into the strings, so env_text must be complete by now: growing it later
    // could move them and leave envp dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    // Output goes to files, not pipes, so a chatty child can never block.
    const auto out_path = impl_->dir / "stdout";
    const auto err_path = impl_->dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    impl_->start = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&impl_->pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);
}

SpawnedProcess::~SpawnedProcess() {
    if (!impl_->reaped) terminate();
}

bool SpawnedProcess::finished() {
    if (impl_->reaped) return true;
    if (waitpid(impl_->pid, &impl_->wait_status, WNOHANG) == impl_->pid) impl_->reaped = true;
    return impl_->reaped;
}

ProcessResult SpawnedProcess::terminate() {
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (!impl_->reaped) kill(impl_->pid, SIGTERM);
    return wait();
}

ProcessResult SpawnedProcess::wait() {
    while (!impl_->reaped) {
        const pid_t got = waitpid(impl_->pid, &impl_->wait_status, 0);
        // EINTR retries; any other waitpid error also ends the loop and leaves wait_status as it
        // was.
        if (got == impl_->pid || (got < 0 && errno != EINTR)) impl_->reaped = true;
    }
    return impl_->result();
}

int SpawnedProcess::pid() const { return static_cast<int>(impl_->pid); }

std::string SpawnedProcess::stdout_text() const { return read_file(impl_->dir / "stdout"); }

std::string SpawnedProcess::stderr_text() const { return read_file(impl_->dir / "stderr"); }

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env) {
    return SpawnedProcess(argv, env).wait();
}

ProcessResult run_self_test(const std::string& test_name, const EnvChanges& env) {
    // The link is resolved in the child before exec, while it still names the running test binary.
    return run_process({"/proc/self/exe", "--gtest_filter=" + test_name}, env);
}

std::string program_binary() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "tidelark").string();
}

}  // namespace tidelark::testing
