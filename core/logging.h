#pragma once
// The process-wide logger: one sink (the log file, or standard error when the
// file cannot be opened), lines of the form
//   [2026-05-01T12:00:00Z INFO  tidelark::logging] message
// in UTC, the target being the emitting module's path, further lines of a
// message indented by four blanks; plus crash logging for fatal signals and
// std::terminate on any thread. Modules take their logger from log::target
// (core/log.h); init() points every logger, earlier or later, at the sink.

#include <cstdint>
#include <filesystem>

namespace tidelark::logging {

// Level filter in spdlog's syntax: "debug", "warn,tidelark_core::db=trace".
inline constexpr const char* LEVEL_ENV = "TIDELARK_LOG";
// Colour codes: "always", "never", anything else automatic (a terminal only).
inline constexpr const char* STYLE_ENV = "TIDELARK_LOG_STYLE";
// A log file larger than this is moved to "<name>.log.1" at start.
inline constexpr std::uintmax_t ROTATE_ABOVE_BYTES = 2'097'152;

// Creates the log's folder and its missing ancestors, readable by the owner
// only (the data folder holds the library and the log); init does this first.
void create_log_folder(const std::filesystem::path& log_path);

// Whether init may move a large log aside. A start that finds the program
// already running on its library logs into that program's log as it is.
enum class Rotation { Rotate, Keep };

// Creates the log's folder, rotates the log (unless told to keep it), opens it
// for appending (else standard error), installs the sink, formatter and level
// filter registry-wide, installs the crash hooks (once per process) and writes
// the start banner.
void init(const std::filesystem::path& log_path, Rotation rotation = Rotation::Rotate);

// The rotated log's path: the log path with its extension replaced by "log.1".
std::filesystem::path rotated_path(const std::filesystem::path& log_path);

}  // namespace tidelark::logging
