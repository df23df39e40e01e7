/*
 * Supplies steady-clock instants, which wall-clock changes cannot shift, and tests intervals
 * between them.
 */
#include "app/ui/platform/clock.h"

#include "app/ui/clock.h"

namespace tidelark::ui {

Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::int64_t SystemClock::unix_now_secs() const { return ui::unix_now_secs(); }

bool elapsed(Instant since, Instant now, std::chrono::steady_clock::duration interval) {
    // A `since` later than `now` gives false; exactly `interval` gives true.
    return now >= since && now - since >= interval;
}

}  // namespace tidelark::ui
