#pragma once
// The reader of the settings file of an earlier program generation
// ("config.ini"): sections in brackets, "key = value" lines, comment lines
// starting with "#" or ";". No quoting, no escapes, no case folding.

#include <string>
#include <string_view>
#include <vector>

namespace tidelark::settings {

// One key line, in file order; `section` is empty before the first header.
struct IniEntry {
    std::string section;
    std::string key;
    std::string value;

    bool operator==(const IniEntry&) const = default;
};

// Every key line of `text`. Lines without "=" are skipped; a "#" or ";" is a
// comment only at the start of a line. A byte-order mark is kept as text.
std::vector<IniEntry> parse_ini(std::string_view text);

}  // namespace tidelark::settings
