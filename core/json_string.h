#pragma once
// JSON string literals written by hand, where a body or a stored column is
// built without the JSON library's objects. The bytes are the JSON library's
// (compact, UTF-8 kept), so texts written either way compare equal.

#include <string>
#include <string_view>

namespace tidelark::json_string {

// Appends `text` as a JSON string literal: quotation mark and backslash
// escaped, the five short escapes, \u00xx (lowercase) for the other control
// characters, every other byte as it is (callers check UTF-8 where they must).
void append(std::string& out, std::string_view text);
// `append` for text that must be UTF-8: false, and nothing appended, when it
// is not.
bool append_utf8(std::string& out, std::string_view text);

}  // namespace tidelark::json_string
