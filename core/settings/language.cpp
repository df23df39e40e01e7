/*
 * Trims and lowers a copy of the text and compares it whole, so a longer tag such as "de-DE" names
 * no language.
 */
#include "core/settings/language.h"

#include <string>

#include "core/trim.h"

namespace tidelark::settings {

std::optional<Language> parse_language(std::string_view text) {
    std::string lowered(trim_white_space(text));
    for (char& c : lowered) {
        // Plain ASCII arithmetic, which unlike `std::tolower` does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lowered == "de") return Language::German;
    if (lowered == "en") return Language::English;
    return std::nullopt;
}

}  // namespace tidelark::settings
