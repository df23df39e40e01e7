#include "testing/subprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "testing/temp_dir.h"

extern char** environ;

namespace tidelark::testing {

bool ProcessResult::exited() const { return WIFEXITED(wait_status); }
int ProcessResult::exit_code() const { return exited() ? WEXITSTATUS(wait_status) : -1; }
int ProcessResult::term_signal() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const EnvChanges& env) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (env.count(name) == 0) env_text.push_back(std::move(entry));
    }
    for (const auto& [name, value] : env) {
        if (value) env_text.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    // Output goes to files, not pipes, so a chatty child can never block.
    TempDir dir;
    const auto out_path = dir / "stdout";
    const auto err_path = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn failed for " + argv[0]);
    ProcessResult result;
    while (waitpid(pid, &result.wait_status, 0) < 0) {
    }
    result.elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    result.stdout_text = slurp(out_path);
    result.stderr_text = slurp(err_path);
    return result;
}

ProcessResult run_self_test(const std::string& test_name, const EnvChanges& env) {
    return run_process({"/proc/self/exe", "--gtest_filter=" + test_name}, env);
}

}  // namespace tidelark::testing
