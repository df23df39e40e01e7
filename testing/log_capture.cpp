/*
 * Attaches a ring buffer sink to an existing logger, lowers its level to trace, and undoes both on
 * destruction. The logger is shared, so its other sinks also receive the extra detail meanwhile.
 * The buffer keeps the latest 1024 messages and drops older ones.
 */
#include "testing/log_capture.h"

#include <algorithm>
#include <cctype>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "core/log.h"

namespace tidelark::testing {

LogCapture::LogCapture(const std::string& target) : logger_(log::target(target)) {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1024);
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::utc, ""));
    old_level_ = static_cast<int>(logger_->level());
    logger_->set_level(spdlog::level::trace);
    logger_->sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = logger_->sinks();
    // Removes only this capture's own sink, found by pointer.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(static_cast<spdlog::level::level_enum>(old_level_));
}

std::vector<std::string> LogCapture::lines() const {
    auto lines = std::static_pointer_cast<spdlog::sinks::ringbuffer_sink_mt>(sink_)->last_formatted();
    for (auto& line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // The pattern puts the level first and level names hold no space, so the first space ends
        // it: "warning disk full" becomes "WARN disk full".
        auto blank = line.find(' ');
        std::string level = line.substr(0, blank);
        std::transform(level.begin(), level.end(), level.begin(), [](unsigned char c) { return std::toupper(c); });
        if (level == "WARNING") level = "WARN";
        line = level + line.substr(blank);
    }
    return lines;
}

}  // namespace tidelark::testing
