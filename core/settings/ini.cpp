/*
 * Splits the text into lines in a single pass and copies the section name in force into each entry
 * it makes.
 */
#include "core/settings/ini.h"

#include "core/trim.h"

namespace tidelark::settings {

std::vector<IniEntry> parse_ini(std::string_view text) {
    std::vector<IniEntry> entries;
    std::string section;
    while (!text.empty()) {
        auto lf = text.find('\n');
        // Without a further line feed `lf` is npos, and `substr` takes the whole rest as the last
        // line.
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_white_space(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[' && line.size() > 1 && line.back() == ']') {
            section = std::string(trim_white_space(line.substr(1, line.size() - 2)));
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Either side may be empty: "=x" gives an empty key, "x=" an empty value.
        entries.push_back(IniEntry{section, std::string(trim_white_space(line.substr(0, eq))),
                                   std::string(trim_white_space(line.substr(eq + 1)))});
    }
    return entries;
}

}  // namespace tidelark::settings
