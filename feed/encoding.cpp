/*
 * Finds out how a body is encoded and brings it to UTF-8. Byte-order marks and 16-bit patterns are
 * tried first, then the XML declaration, and the bytes themselves settle missing or wrong labels.
 * `to_utf8_if_needed` makes that choice and returns nothing when the body can stay as it is, which
 * spares a copy; `to_utf8` wraps it for callers that want a string in either case. Conversion goes
 * through `iconv_to_utf8`, with `repair_utf8` for text kept as UTF-8 despite bad bytes.
 */
#include "feed/encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "feed/strings.h"

namespace tidelark::feed {

namespace {

// Lets a `unique_ptr` close the descriptor on every way out, including an exception from growing
// the output.
struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Transcodes with iconv; a sequence that cannot be converted becomes U+FFFD
// and `unit` bytes of input are skipped. Returns false when iconv does not
// know the encoding.
bool iconv_to_utf8(std::string_view in, const char* from, std::size_t unit, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser> guard(cd);
    out.clear();
    // This is a first guess at the size; the loop doubles it when iconv reports `E2BIG`.
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    std::size_t used = 0;
    while (src_left > 0) {
        // Worked out anew each turn, since a resize may have moved the buffer.
        char* dst = out.data() + used;
        std::size_t dst_left = out.size() - used;
        std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        // iconv lowers `dst_left` even when it stops early, so what it wrote before an error is
        // kept.
        used = out.size() - dst_left;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // Invalid or truncated input: mark it and go on after it.
            std::size_t skip = std::min(unit, src_left);
            // Skipping a whole unit keeps 16- and 32-bit input aligned. The minimum covers a
            // cut-off end: one odd byte of UTF-16 is skipped alone.
            src += skip;
            src_left -= skip;
            if (out.size() - used < 3) out.resize(out.size() * 2);
            std::string mark;
            append_utf8(mark, 0xFFFD);
            out.replace(used, mark.size(), mark);
            used += mark.size();
            // Puts the descriptor back in its initial state, so that nothing from the failed
            // sequence affects what follows.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else {
            break;
        }
    }
    out.resize(used);
    return true;
}

// A U+FFFD that was properly encoded takes three bytes, so one that used up a single byte marks an
// invalid byte. Everything else is copied unchanged.
std::string repair_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::size_t start = pos;
        char32_t c = next_code_point(in, pos);
        if (c == 0xFFFD && pos - start == 1)
            append_utf8(out, 0xFFFD);
        else
            out.append(in.substr(start, pos - start));
    }
    return out;
}

// The encoding named in an XML declaration at the start of `body`, lower-cased;
// empty when there is none.
std::string declared_encoding(std::string_view body) {
    std::size_t p = 0;
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t' || body[p] == '\r' || body[p] == '\n')) ++p;
    if (body.substr(p, 5) != "<?xml") return {};
    // Looks no further than 512 bytes for the end of the declaration, so a long body without one
    // is not searched through.
    std::string_view decl = body.substr(p, 512);
    std::size_t end = decl.find("?>");
    if (end == std::string_view::npos) return {};
    decl = decl.substr(0, end);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    // Steps over the eight letters of "encoding".
    at += 8;
    while (at < decl.size() && (decl[at] == ' ' || decl[at] == '=' || decl[at] == '\t')) ++at;
    if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
    char quote = decl[at];
    std::size_t close = decl.find(quote, at + 1);
    if (close == std::string_view::npos) return {};
    return lower_ascii(trim(decl.substr(at + 1, close - at - 1)));
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// `unit` is the size of a code unit in bytes, 2 or 4, and sets how much is skipped at a bad
// sequence.
std::string from_16_or_32(std::string_view body, const char* name, std::size_t unit) {
    std::string out;
    iconv_to_utf8(body, name, unit, out);
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Eight ASCII bytes at a time: feeds are mostly ASCII.
        if (pos + 8 <= text.size()) {
            // `memcpy` avoids an unaligned read. The mask tests the top bit of each byte, so byte
            // order does not matter; a hit falls through to the single-character path.
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += 8;
                continue;
            }
        }
        auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            ++pos;
            continue;
        }
        std::size_t start = pos;
        if (next_code_point(text, pos) == 0xFFFD && pos - start == 1) return false;
    }
    return true;
}

std::string to_utf8(std::string_view body) {
    using namespace std::string_view_literals;
    // The mark is removed here as well, because an empty result below does not tell whether there
    // was one to drop.
    if (starts_with(body, "\xEF\xBB\xBF"sv)) body.remove_prefix(3);
    if (auto converted = to_utf8_if_needed(body)) return std::move(*converted);
    return std::string(body);
}

std::optional<std::string> to_utf8_if_needed(std::string_view body) {
    using namespace std::string_view_literals;
    // The UTF-32LE mark starts with the two bytes of the UTF-16LE mark, so it must be tested
    // first. The marks are cut off before conversion; the two patterns of "<?" are part of the
    // text and stay.
    if (starts_with(body, "\xEF\xBB\xBF"sv)) body.remove_prefix(3);
    else if (starts_with(body, "\xFF\xFE\x00\x00"sv)) return from_16_or_32(body.substr(4), "UTF-32LE", 4);
    else if (starts_with(body, "\x00\x00\xFE\xFF"sv)) return from_16_or_32(body.substr(4), "UTF-32BE", 4);
    else if (starts_with(body, "\xFF\xFE"sv)) return from_16_or_32(body.substr(2), "UTF-16LE", 2);
    else if (starts_with(body, "\xFE\xFF"sv)) return from_16_or_32(body.substr(2), "UTF-16BE", 2);
    else if (starts_with(body, "<\0?\0"sv)) return from_16_or_32(body, "UTF-16LE", 2);
    else if (starts_with(body, "\0<\0?"sv)) return from_16_or_32(body, "UTF-16BE", 2);

    std::string declared = declared_encoding(body);
    bool utf8_label = declared.empty() || declared == "utf-8" || declared == "utf8" || declared == "us-ascii" ||
                      declared == "ascii" || declared == "utf-16" || declared == "utf-32";
    // These labels give iconv nothing to do. Valid bytes are kept, invalid ones without a label
    // are read as Windows-1252, and invalid ones with a label are repaired.
    if (utf8_label) {
        // A "utf-16" label on a body that reads as 8-bit text is wrong; trust the bytes.
        if (is_valid_utf8(body)) return std::nullopt;
        if (declared.empty()) {
            std::string out;
            if (iconv_to_utf8(body, "WINDOWS-1252", 1, out)) return out;
        }
        return repair_utf8(body);
    }
    // Web content labelled Latin-1 is Windows-1252 in practice (curly quotes in 0x80..0x9F).
    if (declared == "iso-8859-1" || declared == "latin1" || declared == "latin-1" || declared == "iso8859-1" ||
        declared == "l1")
        declared = "WINDOWS-1252";
    // Only plain encoding names reach iconv (no "//" options, no paths).
    bool plain = declared.size() <= 40;
    for (char c : declared)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == ':');
    std::string out;
    // A known encoding is converted even when the body is plain ASCII. The declaration's own text
    // is not rewritten, so the result may still name the old encoding.
    if (plain && iconv_to_utf8(body, declared.c_str(), 1, out)) return out;
    // Reached for a refused or unknown name, such as "x-nonsense": the body is then treated as
    // UTF-8.
    if (is_valid_utf8(body)) return std::nullopt;
    return repair_utf8(body);
}

}  // namespace tidelark::feed
