#pragma once

#include <cstdint>

namespace tidelark::ui {

// Whole seconds since the Unix epoch; 0 when the clock stands before 1970.
std::int64_t unix_now_secs();

}  // namespace tidelark::ui
