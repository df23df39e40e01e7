#pragma once
// A large library for benchmarks, written deterministically (the same spec
// gives the same rows and files on every run), and the measuring helpers the
// benchmark programs share.
//
// Use:
//     tidelark::testing::TempDir dir;
//     auto lib = tidelark::bench::generate_large_library(dir.path());  // default spec
//     // point the default open at it:
//     setenv("XDG_DATA_HOME", lib->data_home.c_str(), 1);  // then library::open()
//     // or open it directly: library::open_at(lib->database)
//
// What the default spec writes (all under `root`):
// - share/TideLark/tidelark.db, migrated to the current schema: 1,000
//   subscribed podcasts ("Podcast 0001 ..." with mixed letter case) × 100
//   episodes; descriptions of 2–4 KB of pseudo-words, each holding
//   `common_word`, and `rare_word` in exactly `rare_word_episodes` of them;
//   95 % of episodes with a guid; 40 % played (with a duration and a
//   last-played time); 2 % without a published time; 500 unplayed episodes in
//   the inbox; a queue of 300 other episodes; 2,000 downloaded episodes; the
//   full-text index filled by the schema's triggers; the setting
//   `download_folder` pointing at `download_folder`.
// - downloads/<podcast>/<episode> [<id>].<ext>: one empty file per downloaded
//   episode, at the path stored in its row (named as downloads are named).
// - no "config.ini" (a benchmark that wants one writes it).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/error.h"
#include "core/library/library.h"
#include "testing/temp_dir.h"

namespace tidelark::bench {

struct LargeLibrarySpec {
    int podcasts = 1000;
    int episodes_per_podcast = 100;
    int description_min_bytes = 2048;
    int description_max_bytes = 4096;
    int guid_percent = 95;
    int played_percent = 40;
    int inbox = 500;
    int queue = 300;
    int downloaded_files = 2000;
    std::uint64_t seed = 0x5EED'7A1D'1A2C;
};

struct LargeLibrary {
    std::filesystem::path data_home;        // the value for XDG_DATA_HOME
    std::filesystem::path database;         // data_home / "TideLark" / "tidelark.db"
    std::filesystem::path download_folder;  // root / "downloads"
    std::int64_t podcasts = 0;
    std::int64_t episodes = 0;
    std::string common_word;  // in every description
    std::string rare_word;    // in `rare_word_episodes` descriptions only
    std::int64_t rare_word_episodes = 0;
};

// Writes the library under `root` (created when missing; must not hold an
// earlier library). Takes about ten seconds with the default spec.
Result<LargeLibrary> generate_large_library(const std::filesystem::path& root, const LargeLibrarySpec& spec = {});

// The library under `root` when an earlier run wrote one with the same spec
// (and finished); otherwise a fresh one as generate_large_library writes it.
// Benchmarks that change the library should do so inside a transaction they
// roll back, so that the next run can reuse it.
Result<LargeLibrary> reuse_or_generate_large_library(const std::filesystem::path& root,
                                                     const LargeLibrarySpec& spec = {});

// A copy under `target` (which must not hold a library) of the library that
// reuse_or_generate_large_library keeps under `source`, with the stored
// download paths and folder pointing into the copy: for benchmarks that
// change the library and want to skip the generation on later runs.
Result<LargeLibrary> copy_of_large_library(const std::filesystem::path& source, const std::filesystem::path& target,
                                           const LargeLibrarySpec& spec = {});

// The folder a benchmark keeps its library in: the one its first argument
// names (kept for later runs), else a temporary one removed at the end.
class LibraryFolder {
public:
    LibraryFolder(int argc, char** argv);
    const std::filesystem::path& path() const { return path_; }
    bool temporary() const { return temp_.has_value(); }

private:
    std::optional<testing::TempDir> temp_;
    std::filesystem::path path_;
};

// Where a benchmark's library comes from.
struct LargeLibrarySource {
    // A folder an earlier run generated a library into (the benchmark's
    // argument): copied, since the benchmark changes it, instead of generated anew.
    const char* kept = nullptr;
    // Write the fresh file out of the page cache before opening it, or the
    // first checkpoint's fsync pays for writing the whole library out.
    bool flush = false;
};

struct OpenedLargeLibrary {
    LargeLibrary generated;
    Library library;
};

// The large library under `dir`, generated (or copied) and opened with
// library::open_at. The error names the step that failed, as the benchmarks
// print it: "large library: {e}" or "open: {e}".
tl::expected<OpenedLargeLibrary, std::string> open_large_library(const std::filesystem::path& dir,
                                                                 const LargeLibrarySource& source = {});

// The generated downloads break the retention rules (more than three per
// podcast, unqueued ones of queue-only podcasts). The program applies the
// download policy at every finished episode, so a library it leaves behind
// keeps them; a benchmark of commands that run the policy calls this before
// timing them. Prints the time of this first run and how many downloads it
// deleted ("download_policy_first", "download_policy_first_deleted").
Result<void> settle_download_policy(Library& lib);

// ---- measuring ----

// The peak resident memory (VmHWM) of a process ("self": this one; else a
// process id) in bytes; 0 when unknown.
std::int64_t peak_memory_bytes(const std::string& process = "self");
// Its resident memory now (VmRSS) in bytes; 0 when unknown.
std::int64_t resident_memory_bytes(const std::string& process = "self");
// Resets a process's peak to its resident size now; false when refused.
bool reset_peak_memory_of(const std::string& process);
// Bytes in MB (2^20), as the benchmarks print memory.
inline double megabytes(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }
// Returns freed heap to the system and resets the peak to the current
// resident size, so that the next peak_memory_bytes() covers only what runs
// in between. Returns false when the system refuses the reset.
bool reset_peak_memory();

// Milliseconds since construction.
class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Prints one figure line "name: value unit" (value with up to one decimal).
void print_figure(std::string_view name, double value, std::string_view unit);

// The number of episode rows in the library; -1 when it cannot be read.
std::int64_t count_episodes(Library& lib);

}  // namespace tidelark::bench
