#pragma once
// The wall clock as the library stores times: whole Unix seconds.

#include <cstdint>

namespace tidelark {

// Whole seconds since the Unix epoch (fractions dropped); 0 when the clock
// stands before 1970.
std::int64_t unix_now_secs();

}  // namespace tidelark
