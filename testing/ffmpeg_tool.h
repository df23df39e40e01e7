#pragma once
// Debian's ffmpeg and ffprobe as fixture makers and independent references in
// tests and benchmarks. Arguments go to the programs directly, never through a shell.

#include <filesystem>
#include <string>
#include <vector>

namespace tidelark::testing {

struct ProcessResult {
    int exit_code = -1;
    std::string out;  // standard output
};

// Runs argv[0] (looked up in PATH) with the arguments; standard error is discarded.
ProcessResult run_process(const std::vector<std::string>& argv);

// ffmpeg -f lavfi -i <lavfi> <args...> <out>. Throws std::runtime_error on failure.
void ffmpeg_generate(const std::string& lavfi, const std::vector<std::string>& args, const std::filesystem::path& out);

// Decodes a file with ffmpeg to interleaved 32-bit floats (native channel count and rate).
std::vector<float> ffmpeg_decode_f32(const std::filesystem::path& in);

// ffprobe -show_entries <entries> of the first audio stream, value only (e.g. "stream=duration").
std::string ffprobe_value(const std::filesystem::path& in, const std::string& entries);

}  // namespace tidelark::testing
