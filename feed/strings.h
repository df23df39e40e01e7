#pragma once
// Small text helpers of the feed reader: Unicode white space on UTF-8 text,
// ASCII case, entity references.

#include <cstdint>
#include <string>
#include <string_view>

namespace tidelark::feed {

// True for a code point of the Unicode White_Space set.
bool is_unicode_space(char32_t c);

// `text` without Unicode white space at either end (UTF-8).
std::string_view trim(std::string_view text);

bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view text, std::string_view prefix);
std::string lower_ascii(std::string_view text);

// Decodes one UTF-8 code point at `pos` and advances it; an invalid byte gives
// U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Appends `text` with its character references replaced: the XML ones, numeric
// ones and HTML named ones ("&nbsp;"). Unknown or malformed references are
// copied as written. Returns false when a reference could not be resolved.
bool decode_entities(std::string_view text, std::string& out);

}  // namespace tidelark::feed
