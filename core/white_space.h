#pragma once
// Unicode-aware trimming and validity checks for UTF-8 text taken from the
// environment or handed in by callers (account ids, host names).

#include <cstddef>
#include <string_view>

namespace tidelark::unicode {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);
// `text` without Unicode white space (the White_Space property) at both ends.
// Bytes that are not well-formed UTF-8 are never taken for white space.
std::string_view trim(std::string_view text);
// The length of `text` in UTF-16 code units; an ill-formed byte counts as one.
std::size_t utf16_length(std::string_view text);

}  // namespace tidelark::unicode
