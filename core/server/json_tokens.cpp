/*
 * Reads JSON tokens from a byte view with a single index that only moves forward, and words each
 * refusal with its line and column. A reading method that returns false leaves the index where it
 * stopped, so a caller has to stop there too and take the text from error(). String reading copies
 * plain bytes, decodes escapes, joins surrogate pairs and checks longer UTF-8 sequences.
 */
#include "core/server/json_tokens.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/utf8.h"

namespace tidelark::json_tokens {

std::string Lexer::place(std::size_t pos) const {
    std::size_t line = 1, col = 0;
    const std::size_t end = std::min(pos + 1, s_.size());
    for (std::size_t k = 0; k < end; ++k) {
        if (s_[k] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

bool Lexer::fail_at(std::string message, std::size_t pos) {
    if (error_.empty()) error_ = std::move(message) + place(pos);
    return false;
}

bool Lexer::fail_plain(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
}

bool Lexer::eof_error(std::string_view what) {
    return fail_at("EOF while parsing " + std::string(what), s_.empty() ? 0 : s_.size() - 1);
}

void Lexer::skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
}

bool Lexer::hex4(std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
        if (at_end()) return eof_error("a string");
        const char c = peek();
        // Makes room for the next four bits: "00e9" ends as 0xE9.
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return fail_at("invalid escape", i_);
        advance();
    }
    return true;
}

bool Lexer::read_string_token(std::string& out) {
    advance();  // the opening quote
    // A reused buffer carries nothing over; after a refusal it holds the part read so far.
    out.clear();
    for (;;) {
        if (at_end()) return eof_error("a string");
        // Where char is signed, bytes from 0x80 up would be negative and fall under the control
        // character test below.
        const auto c = static_cast<unsigned char>(peek());
        if (c == '"') {
            advance();
            return true;
        }
        if (c < 0x20) return fail_at("control character (\\u0000-\\u001F) found while parsing a string", i_);
        if (c == '\\') {
            advance();
            if (at_end()) return eof_error("a string");
            const char e = peek();
            // Stepping past the letter before the switch makes last() point at it, which
            // consumed_place() relies on.
            advance();
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at("lone leading surrogate in hex escape", consumed_place());
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                        return fail_at("unexpected end of hex escape", i_);
                    }
                    i_ += 2;
                    std::uint32_t lo = 0;
                    if (!hex4(lo)) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) {
                        return fail_at("lone leading surrogate in hex escape", consumed_place());
                    }
                    // Each half gives ten bits: D83D and DE00 become 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                utf8::append(out, cp);
                break;
            }
            default: return fail_at("invalid escape", consumed_place());
            }
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            advance();
            continue;
        }
        char32_t cp = 0;
        // The length found here covers the whole sequence, so its bytes are copied together and
        // never looked at singly.
        const std::size_t n = utf8::decode(s_, i_, cp);
        if (n == 0) return fail_at("invalid unicode code point", i_);
        out.append(s_.substr(i_, n));
        i_ += n;
    }
}

}  // namespace tidelark::json_tokens
