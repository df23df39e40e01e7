/*
 * Trims Unicode white space from UTF-8 text, checks its validity and counts its UTF-16 units. All
 * three go through one strict decoder that returns 0 for ill-formed bytes; trimming stops there,
 * validation fails, and counting takes the byte as one unit.
 */
#include "core/white_space.h"

#include <cstdint>

namespace tidelark::unicode {

namespace {

// Decodes the code point at text[pos]; returns its length in bytes, or 0 when
// the bytes there are not well-formed UTF-8.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t b0 = byte(pos);
    std::size_t len = 0;
    char32_t cp = 0;
    // Lower bound for the chosen length. E0 80 80 decodes to 0, below 0x800, so this overlong form
    // is refused.
    char32_t min = 0;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > text.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const std::uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Also refuses surrogates and values above U+10FFFF, which the bit patterns alone would let
    // through.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

// U+200B, the zero-width space, is not in the set, so trimming keeps it.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = decode(text, pos, cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    // Leading white space: decode forwards.
    std::size_t begin = 0;
    char32_t cp = 0;
    while (begin < text.size()) {
        const std::size_t len = decode(text, begin, cp);
        // An ill-formed byte ends the trimming, so it and everything behind it up to the other end
        // is kept.
        if (len == 0 || !is_white_space(cp)) break;
        begin += len;
    }
    // Trailing white space: step back over continuation bytes to each start.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        const std::size_t len = decode(text, start, cp);
        // The decoded sequence must reach exactly to the end. For 20 80 the step back lands on the
        // blank, whose length 1 differs from 2, so the stray byte stays and the blank with it.
        if (len != end - start || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = decode(text, pos, cp);
        if (len == 0) {
            ++units, ++pos;
            continue;
        }
        // Code points from U+10000 up need a surrogate pair in UTF-16.
        units += cp >= 0x10000 ? 2 : 1;
        pos += len;
    }
    return units;
}

}  // namespace tidelark::unicode
