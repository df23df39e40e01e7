/*
 * Takes the text of an absolute address apart and rebuilds it in one normal form, or returns none
 * when the scheme, host or port cannot be accepted. Control goes from left to right through
 * scheme, user info, host, port and path, but the fragment and then the query are cut off
 * beforehand and appended last. Schemes with a known host syntax get the full treatment; others
 * only have unsuitable bytes encoded. The pieces are views into local strings, which must stay
 * alive and unchanged until the result is built.
 */
#include "feed/url.h"

#include <vector>

namespace tidelark::feed {

namespace {

// Plain ASCII ranges are compared because the <cctype> functions depend on the locale and are
// undefined for negative char values.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Returns -1 for anything but a hex digit, since 0 is a valid value; callers test the sign.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Selects which characters are escaped: an apostrophe is encoded only in a query, for example, and
// braces only in a path or user info.
enum class Part { Path, Query, Fragment, UserInfo, Opaque };

// Bytes that must be percent-encoded in a part of the address.
bool needs_encoding(unsigned char c, Part part) {
    if (c <= 0x20 || c >= 0x7F) return true;
    switch (c) {
        case '"': case '<': case '>': return true;
        case '`': return part != Part::Query;
        case '{': case '}': return part == Part::Path || part == Part::UserInfo;
        case '\'': return part == Part::Query;
        case '#': return part != Part::Fragment;
        case '?': return part == Part::UserInfo;
        default: return false;
    }
}

// "%" is not among the encoded bytes, so an existing "%20" stays and does not become "%2520".
// Multi-byte characters are encoded byte by byte: "ä" in UTF-8 gives "%C3%A4".
void append_encoded(std::string& out, std::string_view text, Part part) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (char ch : text) {
        // Without the cast a byte above 0x7F could be negative and index outside HEX.
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, part)) {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
}

// -1 means no default port; it can never equal a parsed port, which lies between 0 and 65535.
int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

bool is_special(std::string_view scheme) { return default_port(scheme) >= 0 || scheme == "file"; }

bool is_dot(std::string_view seg) { return seg == "." || seg == "%2e" || seg == "%2E"; }
bool is_dot_dot(std::string_view seg) {
    // "..", with either dot possibly written as "%2e".
    std::string s;
    // Stopping at three characters is enough to tell a longer segment from "..". For ".%2E" the
    // loop copies the dot, turns the escape into a second one and matches.
    for (std::size_t i = 0; i < seg.size() && s.size() < 3; ++i) {
        if (seg[i] == '%' && i + 2 < seg.size() && seg[i + 1] == '2' && lower(seg[i + 2]) == 'e') {
            s.push_back('.');
            i += 2;
        } else {
            s.push_back(seg[i]);
        }
    }
    return s == "..";
}

// Host of a special address: percent-decoded, lower-cased, ASCII only and free
// of the characters a host may not hold. IPv6 literals keep their brackets.
std::optional<std::string> parse_host(std::string_view raw, bool allow_empty) {
    if (raw.empty()) return allow_empty ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string host;
    if (raw.front() == '[') {
        // Four characters is the shortest literal accepted, "[::]".
        if (raw.back() != ']' || raw.size() < 4) return std::nullopt;
        for (char c : raw.substr(1, raw.size() - 2))
            if (!(hex_value(c) >= 0 || c == ':' || c == '.')) return std::nullopt;
        for (char c : raw) host.push_back(lower(c));
        return host;
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            if (i + 2 >= raw.size()) return std::nullopt;
            int hi = hex_value(raw[i + 1]), lo = hex_value(raw[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // Decoding comes before the checks below, so "%2F" is refused just like a written "/",
            // and "%41" ends up as "a". A decoded "%" is refused too, so the result cannot be
            // decoded a second time into another host.
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        auto u = static_cast<unsigned char>(c);
        // Internationalised names would need IDNA; they are refused rather than guessed.
        if (u <= 0x20 || u >= 0x7F) return std::nullopt;
        switch (c) {
            case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[':
            case '\\': case ']': case '^': case '|':
                return std::nullopt;
            default: break;
        }
        host.push_back(lower(c));
    }
    if (host.empty() && !allow_empty) return std::nullopt;
    return host;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
    // Leading and trailing controls and blanks go; tabs and line breaks inside are dropped.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    // Owns the cleaned text; scheme, fragment and query are cut from it as views.
    std::string input;
    input.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    std::string_view s = input;

    // Scheme: a letter, then letters, digits, "+", "-", "."; then ":".
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    std::size_t colon = 1;
    while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' ||
                                s[colon] == '.'))
        ++colon;
    // Relative text such as "a/b" ends here, as no colon follows the leading letters.
    if (colon >= s.size() || s[colon] != ':') return std::nullopt;
    std::string scheme;
    // Lower case is needed before the scheme lookups, which compare exactly.
    for (char c : s.substr(0, colon)) scheme.push_back(lower(c));
    std::string_view rest = s.substr(colon + 1);

    std::string out = scheme;
    out.push_back(':');

    // The fragment and query are split off first; they are kept as written, encoded.
    std::optional<std::string_view> fragment, query;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }

    if (!is_special(scheme)) {
        // Other schemes keep their text; only what cannot stand in an address is encoded.
        if (auto q = rest.find('?'); q != std::string_view::npos) {
            query = rest.substr(q + 1);
            rest = rest.substr(0, q);
        }
        append_encoded(out, rest, Part::Opaque);
    } else {
        if (auto q = rest.find('?'); q != std::string_view::npos) {
            query = rest.substr(q + 1);
            rest = rest.substr(0, q);
        }
        // The copy is made after the query is removed, so backslashes become slashes in host and
        // path only.
        std::string path_text(rest);
        for (char& c : path_text)
            if (c == '\\') c = '/';
        std::string_view p = path_text;
        if (scheme == "file") {
            // For "file" exactly two slashes are removed, since a third already starts the path;
            // other special schemes lose any number of them.
            if (p.substr(0, 2) != "//") return std::nullopt;
            p.remove_prefix(2);
        } else {
            while (!p.empty() && p.front() == '/') p.remove_prefix(1);
        }
        std::size_t auth_end = p.find('/');
        std::string_view authority = p.substr(0, auth_end);
        std::string_view path = auth_end == std::string_view::npos ? std::string_view() : p.substr(auth_end);

        std::string userinfo;
        // The last "@" is the divider, so in "a@b@host" the host is "host".
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            append_encoded(userinfo, authority.substr(0, at), Part::UserInfo);
            authority = authority.substr(at + 1);
        }
        std::string_view host_text = authority;
        std::string_view port_text;
        bool has_port = false;
        // A colon inside brackets belongs to an IPv6 address: in "[::1]" the last colon lies
        // before "]" and there is no port, while "[::1]:80" yields port 80. Finding a colon also
        // proves that authority is not empty, so front() is valid.
        std::size_t port_colon = authority.rfind(':');
        if (port_colon != std::string_view::npos &&
            (authority.front() != '[' || authority.find(']') < port_colon)) {
            host_text = authority.substr(0, port_colon);
            port_text = authority.substr(port_colon + 1);
            has_port = true;
        }
        auto host = parse_host(host_text, scheme == "file");
        if (!host) return std::nullopt;
        if (scheme == "file" && (has_port || !userinfo.empty())) return std::nullopt;
        out += "//";
        if (!userinfo.empty()) {
            out += userinfo;
            out.push_back('@');
        }
        out += *host;
        if (has_port && !port_text.empty()) {
            long port = 0;
            for (char c : port_text) {
                if (!is_digit(c)) return std::nullopt;
                port = port * 10 + (c - '0');
                // Checking after each digit keeps the value within 655359, so a long run of digits
                // cannot overflow.
                if (port > 65535) return std::nullopt;
            }
            if (port != default_port(scheme)) {
                out.push_back(':');
                out += std::to_string(port);
            }
        }

        // Path: dot segments resolved, "/" when empty.
        std::vector<std::string_view> segments;
        if (!path.empty()) {
            path.remove_prefix(1);
            std::size_t start = 0;
            while (true) {
                std::size_t slash = path.find('/', start);
                std::string_view seg = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
                bool last = slash == std::string_view::npos;
                // ".." removes the segment before it and does nothing at the root. At the end of
                // the path an empty segment is added to keep the trailing slash: "/a/b/.." becomes
                // "/a/".
                if (is_dot_dot(seg)) {
                    if (!segments.empty()) segments.pop_back();
                    if (last) segments.emplace_back();
                } else if (is_dot(seg)) {
                    if (last) segments.emplace_back();
                } else {
                    // Empty segments in the middle are kept, so "/a//b" stays as it is.
                    segments.push_back(seg);
                }
                if (last) break;
                start = slash + 1;
            }
        }
        // The last segment always leaves an entry, so the list is empty only when the address had
        // no path at all.
        if (segments.empty()) {
            out.push_back('/');
        } else {
            for (auto seg : segments) {
                out.push_back('/');
                append_encoded(out, seg, Part::Path);
            }
        }
    }
    if (query) {
        out.push_back('?');
        append_encoded(out, *query, Part::Query);
    }
    if (fragment) {
        out.push_back('#');
        append_encoded(out, *fragment, Part::Fragment);
    }
    return out;
}

}  // namespace tidelark::feed
