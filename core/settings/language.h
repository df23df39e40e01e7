#pragma once
// The two languages of the user interface.

#include <optional>
#include <string_view>

namespace tidelark {

enum class Language { German, English };

namespace settings {

// "de" gives German and "en" English, after trimming white space and ignoring
// the case of ASCII letters; anything else gives none.
std::optional<Language> parse_language(std::string_view text);

}  // namespace settings
}  // namespace tidelark
