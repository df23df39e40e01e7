/*
 * Converts between UTF-8 bytes and code points, and measures text in UTF-16 units. The validity
 * check and the length count both walk the text through the decoder and rely on its 0 for
 * ill-formed bytes: one stops there, the other counts the byte and goes on.
 */
#include "core/utf8.h"

#include <cstdint>

namespace tidelark::utf8 {

std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t b0 = byte(pos);
    std::size_t len = 0;
    char32_t cp = 0;
    // Smallest code point that needs this length. It exposes overlong forms: C0 80 decodes to 0,
    // which is below 0x80, and is refused.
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
    // Must precede the loop, which reads len - 1 further bytes without a bounds check.
    if (pos + len > text.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const std::uint8_t b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // Written only on success; after a 0 the caller's value is unchanged.
    out = cp;
    return len;
}

// The value is not checked, so surrogates are encoded too. U+00E9 becomes C3 A9.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = decode(text, pos, cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    char32_t cp = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = decode(text, pos, cp);
        if (len == 0) {
            // Moves one byte only, so a valid sequence right after a bad byte is still recognised.
            ++units, ++pos;
            continue;
        }
        units += cp >= 0x10000 ? 2 : 1;
        pos += len;
    }
    return units;
}

}  // namespace tidelark::utf8
