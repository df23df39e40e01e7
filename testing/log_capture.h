#pragma once
// Captures what one log target writes while the capture lives, as plain lines
// "LEVEL message" (level in capitals: ERROR, WARN, INFO, DEBUG, TRACE).

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace tidelark::testing {

class LogCapture {
public:
    // Captures the logger of `target` (as core/log.h names it) at every level.
    explicit LogCapture(const std::string& target);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<spdlog::sinks::sink> sink_;
    int old_level_ = 0;
};

}  // namespace tidelark::testing
