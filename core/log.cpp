#include "core/log.h"

#include <mutex>

namespace tidelark::log {

std::shared_ptr<spdlog::logger> target(const std::string& name) {
    // Creation is serialised: two threads asking for a new target at once
    // must not both try to register it.
    static std::mutex creating;
    std::lock_guard<std::mutex> lock(creating);
    if (auto existing = spdlog::get(name)) return existing;
    auto base = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    spdlog::initialize_logger(logger);  // takes the registry's formatter and levels
    return logger;
}

}  // namespace tidelark::log
