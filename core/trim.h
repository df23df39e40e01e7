#pragma once
// Trimming of Unicode white space (the White_Space property) at both ends of
// UTF-8 text, as user names, keys and setting values are trimmed.

#include <string_view>

namespace tidelark {

// `text` without leading and trailing Unicode white space. Bytes that are not
// valid UTF-8 count as content.
std::string_view trim_white_space(std::string_view text);

}  // namespace tidelark
