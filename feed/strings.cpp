/*
 * Trims and compares UTF-8 text and replaces HTML character references. Trimming decodes whole
 * code points from both ends and tests each for white space, so multi-byte blanks go as well,
 * while the case helpers change ASCII letters only. decode_entities copies the text between
 * ampersands and hands each ampersand to decode_one, which either appends the decoded characters
 * or returns 0 and leaves the output untouched. No state is kept between calls.
 */
#include "feed/strings.h"

#include <cstring>

#include "core/utf8.h"
#include "feed/html_entities.h"

namespace tidelark::feed {

// The first two tests settle ASCII without the long comparison. The control characters 0x1C to
// 0x1F do not count as white space, nor does the zero-width space U+200B, just past the 0x2000 to
// 0x200A range.
bool is_unicode_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
    char32_t cp = 0;
    const std::size_t len = utf8::decode(s, pos, cp);
    // A length of 0 marks an invalid sequence. Stepping one byte keeps callers' loops moving.
    if (len == 0) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

void append_utf8(std::string& out, char32_t c) { utf8::append(out, c); }

std::string_view trim(std::string_view s) {
    // ASCII fast path first; multi-byte white space is rare.
    std::size_t begin = 0;
    while (begin < s.size()) {
        // p is a scratch position: begin moves only once the character has proved to be white
        // space.
        std::size_t p = begin;
        if (!is_unicode_space(next_code_point(s, p))) break;
        begin = p;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back over continuation bytes to the probable first byte of the last character. For
        // "a" followed by C2 A0, start moves from 2 to 1, U+00A0 is decoded and end becomes 1.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t p = start;
        char32_t c = next_code_point(s, p);
        // The character must end exactly at end; otherwise the tail is a broken sequence and is
        // kept.
        if (p != end || !is_unicode_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay intact and the locale has no
// influence.
static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool istarts_with_ascii(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

namespace {

// HTML reads numeric references 128..159 as Windows-1252, as feeds written
// on Windows expect (&#146; for an apostrophe).
constexpr char16_t CP1252_HIGH[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Reads the reference starting after "&" in `s` at `pos`; on success appends
// its characters and returns the index after ";".
std::size_t decode_one(std::string_view s, std::size_t pos, std::string& out) {
    if (pos < s.size() && s[pos] == '#') {
        std::size_t p = pos + 1;
        bool hex = p < s.size() && (s[p] == 'x' || s[p] == 'X');
        if (hex) ++p;
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // Leading zeros count towards the nine digits. With a tenth digit the loop stops early,
        // the ';' test fails and the reference is copied as written.
        for (; p < s.size() && digits < 9; ++p, ++digits) {
            char c = s[p];
            int d = (c >= '0' && c <= '9')           ? c - '0'
                    : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                     : -1;
            if (d < 0) break;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        if (digits == 0 || p >= s.size() || s[p] != ';') return 0;
        char32_t c = value;
        // For &#146; the value is 0x92, so index 18 gives U+2019.
        if (c >= 0x80 && c <= 0x9F) c = CP1252_HIGH[c - 0x80];
        // Zero, surrogates and values past U+10FFFF become U+FFFD but still count as resolved.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        append_utf8(out, c);
        return p + 1;
    }
    std::size_t p = pos;
    while (p < s.size() && p - pos < 40 && is_alnum(s[p])) ++p;
    if (p == pos || p >= s.size() || s[p] != ';') return 0;
    // The name keeps its ';' because the comparisons and the lookup key include it.
    std::string_view name = s.substr(pos, p + 1 - pos);
    if (name == "amp;") {
        out.push_back('&');
    } else if (name == "lt;") {
        out.push_back('<');
    } else if (name == "gt;") {
        out.push_back('>');
    } else if (name == "quot;") {
        out.push_back('"');
    } else if (name == "apos;") {
        out.push_back('\'');
    } else if (auto chars = html_entities::lookup(name)) {
        out.append(*chars);
    } else {
        return 0;
    }
    return p + 1;
}

}  // namespace

// Decoded characters are not scanned again, so "&amp;lt;" becomes "&lt;" and not "<". out is
// appended to, never cleared.
bool decode_entities(std::string_view s, std::string& out) {
    bool all = true;
    std::size_t pos = 0;
    while (pos < s.size()) {
        const void* hit = std::memchr(s.data() + pos, '&', s.size() - pos);
        if (!hit) {
            out.append(s.substr(pos));
            break;
        }
        std::size_t amp = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        out.append(s.substr(pos, amp - pos));
        std::size_t after = decode_one(s, amp + 1, out);
        if (after == 0) {
            // Only the '&' is copied; the scan resumes right behind it, so a reference further on
            // is still found. "a & b" comes out unchanged, with false as the result.
            out.push_back('&');
            pos = amp + 1;
            all = false;
        } else {
            pos = after;
        }
    }
    return all;
}

}  // namespace tidelark::feed
