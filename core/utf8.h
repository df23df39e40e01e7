#pragma once
// Checks on UTF-8 text taken from the environment or handed in by callers.

#include <cstddef>
#include <string>
#include <string_view>

namespace tidelark::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid(std::string_view text);
// The length of `text` in UTF-16 code units; an ill-formed byte counts as one.
std::size_t utf16_length(std::string_view text);
// Decodes the code point at text[pos] (pos < size) into `out`; returns its
// length in bytes, or 0 when the bytes there are not well-formed UTF-8.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out);
// Appends the UTF-8 form of the code point `c`.
void append(std::string& out, char32_t c);

}  // namespace tidelark::utf8
