#pragma once
// The table of every text the window shows, in German and English.

#include <span>
#include <string_view>

namespace tidelark::i18n {

// One translation: a dotted key and its two texts, UTF-8.
struct Entry {
    std::string_view key;
    std::string_view german;
    std::string_view english;
};

// Every entry, sorted by the bytes of its key; each key once.
std::span<const Entry> table();

}  // namespace tidelark::i18n
