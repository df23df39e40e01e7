/*
 * Truncates the system clock to whole seconds, then clamps a negative count to 0.
 */
#include "core/clock.h"

#include <chrono>

namespace tidelark {

std::int64_t unix_now_secs() {
    using namespace std::chrono;
    const auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace tidelark
