/*
 * Runs external programs and captures their standard output, then builds ffmpeg and ffprobe
 * helpers on that. Each helper assembles an argument list, passes it to `run_process` and throws
 * on a nonzero exit code, so output is used only after success. A program that cannot be started
 * is not an exception in `run_process` itself but shows as exit code -1.
 */
#include "testing/ffmpeg_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tidelark::testing {

ProcessResult run_process(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The read loop ends at end of file, which comes only when no write end is open, so the parent
    // has to close its own first.
    close(pipe_fds[1]);
    ProcessResult result;
    if (rc != 0) {
        close(pipe_fds[0]);
        return result;
    }
    char buf[65536];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    // Waiting comes after draining: a child blocked on a full pipe would never exit. Death by a
    // signal gives -1, like a failed start.
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void ffmpeg_generate(const std::string& lavfi, const std::vector<std::string>& args, const std::filesystem::path& out) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi};
    argv.insert(argv.end(), args.begin(), args.end());
    // The output goes last because ffmpeg applies options to the file that follows them.
    argv.push_back(out.string());
    auto r = run_process(argv);
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg could not write " + out.string());
}

std::vector<float> ffmpeg_decode_f32(const std::filesystem::path& in) {
    auto r = run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", in.string(), "-map", "0:a:0", "-f", "f32le",
                          "-c:a", "pcm_f32le", "-"});
    if (r.exit_code != 0) throw std::runtime_error("ffmpeg could not decode " + in.string());
    // Integer division drops an incomplete last sample: 10 bytes give 2 floats, and 8 bytes are
    // copied.
    std::vector<float> samples(r.out.size() / sizeof(float));
    std::memcpy(samples.data(), r.out.data(), samples.size() * sizeof(float));
    return samples;
}

std::string ffprobe_value(const std::filesystem::path& in, const std::string& entries) {
    auto r = run_process({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", entries, "-of",
                          "default=noprint_wrappers=1:nokey=1", in.string()});
    if (r.exit_code != 0) throw std::runtime_error("ffprobe failed on " + in.string());
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
}

}  // namespace tidelark::testing
