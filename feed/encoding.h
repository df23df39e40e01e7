#pragma once
// Bringing a fetched body to UTF-8 before it is parsed.

#include <optional>
#include <string>
#include <string_view>

namespace tidelark::feed {

// The body as valid UTF-8 without byte-order mark. The encoding comes from a
// byte-order mark, the 16-bit pattern of "<?", or the XML declaration (iconv
// transcodes); ISO-8859-1 is read as its superset Windows-1252. A body with
// no declared encoding that is not valid UTF-8 is read as Windows-1252; bytes
// that stay invalid become U+FFFD.
std::string to_utf8(std::string_view body);

// None when `body` can be read as UTF-8 as it is (after a UTF-8 byte-order
// mark); else the transcoded text, as `to_utf8` makes it.
std::optional<std::string> to_utf8_if_needed(std::string_view body);

// True when `text` is valid UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

}  // namespace tidelark::feed
