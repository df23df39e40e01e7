#pragma once
// Every text the window shows, by dotted key ("player.play") in German or
// English. The language is one byte: 0 German, any other value English.
// A key without a text shows as itself. Placeholders in braces ("{n}",
// "{title}") are filled by the caller after the lookup, by plain text
// replacement: i18n::tr(lang, "queue.moved_to", {{"i", 2}, {"n", 7}}).

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/settings/language.h"

namespace tidelark {
struct Library;
}

namespace tidelark::i18n {

inline constexpr std::uint8_t GERMAN = 0;
inline constexpr std::uint8_t ENGLISH = 1;

// The two texts of one key, borrowed from the table.
struct Texts {
    std::string_view german;
    std::string_view english;
};

// The texts of the entry whose key equals `key` byte for byte; none for any
// other key (no case folding, no trimming), and for keys outside 2 to 31
// bytes. Allocates nothing.
std::optional<Texts> texts(std::string_view key);

// The German text when `lang` is 0, else the English one; the key itself when
// the table has no entry for it.
std::string tr(std::uint8_t lang, std::string_view key);

// One placeholder value: the placeholder's name without braces ("n" fills
// "{n}") and its text. Integers are written as plain decimal numbers.
struct Arg {
    std::string_view name;
    std::string value;

    Arg(std::string_view placeholder, std::string_view text) : name(placeholder), value(text) {}
    Arg(std::string_view placeholder, const char* text) : name(placeholder), value(text) {}
    Arg(std::string_view placeholder, const std::string& text) : name(placeholder), value(text) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Arg(std::string_view placeholder, T number) : name(placeholder), value(std::to_string(number)) {}
};

// Replaces every "{name}" of each argument, in the order given, by its value.
// A later argument also replaces its placeholder where an earlier value
// brought it in; a placeholder without an argument stays as it is.
std::string fill(std::string text, std::initializer_list<Arg> args);

// tr, then fill.
std::string tr(std::uint8_t lang, std::string_view key, std::initializer_list<Arg> args);

// The language byte of a language.
std::uint8_t language_byte(Language language);

// The UI language byte by the stored choice and the system language
// (library::language); keeps `current` when the setting cannot be read.
std::uint8_t ui_language(Library& lib, std::uint8_t current);

}  // namespace tidelark::i18n
