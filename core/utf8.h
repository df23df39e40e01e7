#pragma once
// Checks on UTF-8 text taken from the environment or handed in by callers.

#include <cstddef>
#include <string_view>

namespace tidelark::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid(std::string_view text);
// The length of `text` in UTF-16 code units; an ill-formed byte counts as one.
std::size_t utf16_length(std::string_view text);

}  // namespace tidelark::utf8
