#include "app/ui/clock.h"

#include <chrono>

namespace tidelark::ui {

std::int64_t unix_now_secs() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace tidelark::ui
