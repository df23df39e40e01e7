/*
 * Finds a key's German and English texts by binary search and returns one as a new string, with
 * placeholders filled on request. Both tr overloads rest on texts, and the longer one passes even
 * an unknown key through fill. The language is not remembered here: callers pass the byte to each
 * lookup.
 */
#include "app/i18n/i18n.h"

#include <algorithm>

#include "app/i18n/table.h"
#include "core/library/settings.h"

namespace tidelark::i18n {

namespace {

constexpr std::size_t MIN_KEY = 2;
constexpr std::size_t MAX_KEY = 31;

}  // namespace

std::optional<Texts> texts(std::string_view key) {
    if (key.size() < MIN_KEY || key.size() > MAX_KEY) {
        return std::nullopt;
    }
    // The search needs the rows sorted by key in byte order; an entry out of place may not be
    // found.
    const auto rows = table();
    const auto it = std::lower_bound(rows.begin(), rows.end(), key,
                                     [](const Entry& e, std::string_view k) { return e.key < k; });
    // lower_bound stops at the first key not less than the wanted one, so "player.pla" can land on
    // a longer key.
    if (it == rows.end() || it->key != key) {
        return std::nullopt;
    }
    return Texts{it->german, it->english};
}

std::string tr(std::uint8_t lang, std::string_view key) {
    const auto found = texts(key);
    if (!found) {
        return std::string(key);
    }
    return std::string(lang == GERMAN ? found->german : found->english);
}

std::string fill(std::string text, std::initializer_list<Arg> args) {
    for (const Arg& arg : args) {
        std::string placeholder;
        placeholder.reserve(arg.name.size() + 2);
        placeholder.append("{").append(arg.name).append("}");
        // Searching on after the inserted value keeps a value that holds its
        // own placeholder from being replaced again and again.
        for (auto pos = text.find(placeholder); pos != std::string::npos;
             pos = text.find(placeholder, pos + arg.value.size())) {
            // With n = 3, "{n} and {n}" becomes "3 and {n}", and the search resumes at 1 and hits
            // at 6.
            text.replace(pos, placeholder.size(), arg.value);
        }
    }
    return text;
}

std::string tr(std::uint8_t lang, std::string_view key, std::initializer_list<Arg> args) {
    return fill(tr(lang, key), args);
}

std::uint8_t language_byte(Language language) { return language == Language::German ? GERMAN : ENGLISH; }

std::uint8_t ui_language(Library& lib, std::uint8_t current) {
    const auto language = library::language(lib);
    return language ? language_byte(*language) : current;
}

}  // namespace tidelark::i18n
