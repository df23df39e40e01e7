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

// Creates the log's folder, rotates the log, opens it for appending (else
// standard error), installs the sink, formatter and level filter registry-wide,
// installs the crash hooks (once per process) and writes the start banner.
void init(const std::filesystem::path& log_path);

// The rotated log's path: the log path with its extension replaced by "log.1".
std::filesystem::path rotated_path(const std::filesystem::path& log_path);

}  // namespace tidelark::logging
