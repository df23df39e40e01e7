#pragma once
// Loggers by target. Every module logs through the logger named after its
// module path ("tidelark_core::db", "tidelark_core::library", ...), so the log
// line carries that path as its target.

#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace tidelark::log {

// The logger of `name`: the registered one, or a new one that writes to the
// default logger's sinks with the registry's formatter and level.
std::shared_ptr<spdlog::logger> target(const std::string& name);

}  // namespace tidelark::log
