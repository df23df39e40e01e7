#pragma once
// The window's clocks: a monotonic one for intervals and deadlines, and the
// wall clock for the times stored in the settings. Tests inject a fake.

#include <chrono>
#include <cstdint>

namespace tidelark::ui {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Whole seconds since 1970-01-01 UTC, 0 when the clock is earlier.
    virtual std::int64_t unix_now_secs() const = 0;
};

// The system's clocks.
class SystemClock final : public Clock {
public:
    Instant now() const override;
    std::int64_t unix_now_secs() const override;
};

// Whether at least `interval` lies between `since` and `now`. An instant in
// the future gives false until the clock passes it.
bool elapsed(Instant since, Instant now, std::chrono::steady_clock::duration interval);

}  // namespace tidelark::ui
