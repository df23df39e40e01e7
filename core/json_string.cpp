/*
 * Escapes text byte by byte into a quoted JSON literal at the end of the caller's string,
 * optionally refusing invalid UTF-8 first.
 */
#include "core/json_string.h"

#include "core/utf8.h"

namespace tidelark::json_string {

void append(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 0xf];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

bool append_utf8(std::string& out, std::string_view text) {
    if (!utf8::is_valid(text)) return false;
    append(out, text);
    return true;
}

}  // namespace tidelark::json_string
