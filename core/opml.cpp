/*
 * Reads feed addresses out of an OPML document and writes such a document from a list of feeds. On
 * import, pugixml builds the tree with references left undecoded, the walk hands each outline
 * element to outline_address, and that decodes the attribute through decode_xml_references before
 * trimming it. On export, escape_xml replaces the same five characters whose named entities the
 * decoder knows, so both directions agree on them.
 */
#include "core/opml.h"

#include <charconv>
#include <optional>
#include <unordered_set>

#include <pugixml.hpp>

#include "core/trim.h"
#include "core/utf8.h"
#include "feed/strings.h"
#include "feed/text.h"

namespace tidelark::opml {

namespace {

// The XML references of an attribute value (the five predefined entities and
// numeric references); none when one cannot be decoded. No other entity is
// known: a document type's entities are never expanded.
std::optional<std::string> decode_xml_references(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        const std::size_t semi = raw.find(';', i);
        // A bare ampersand spoils the whole value: `a&b` has no semicolon and gives none, and
        // `a&b=2;` gives none further down because `b=2` is no known name.
        if (semi == std::string_view::npos) return std::nullopt;
        const std::string_view name = raw.substr(i + 1, semi - i - 1);
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            std::string_view digits = name.substr(1);
            int base = 10;
            if (digits.front() == 'x') {
                base = 16;
                digits.remove_prefix(1);
            }
            std::uint32_t cp = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
            // The number must fill the whole reference: `#x41` gives 65, an A, while `#65z` stops
            // early and an oversized number sets an out-of-range error.
            if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
            // XML allows no NUL, and surrogates or values past the end of Unicode have no valid
            // UTF-8 form.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
            utf8::append(out, cp);
        } else {
            return std::nullopt;
        }
        i = semi + 1;
    }
    return out;
}

std::optional<std::string> outline_address(const pugi::xml_node& node) {
    for (const auto& attr : node.attributes()) {
        if (!feed::iequals_ascii(attr.name(), "xmlUrl")) continue;
        auto value = decode_xml_references(attr.value());
        if (!value) return std::nullopt;  // the element's attributes are not read further
        // This is a view into `value`, which ends with the iteration, so the result is returned as
        // a string of its own.
        const std::string_view trimmed = trim_white_space(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

}  // namespace

// Looks at source characters only, not at its own output, so the ampersand of an inserted entity
// is not escaped again: `a&<` becomes `a&amp;&lt;`.
std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string export_opml(const std::vector<OpmlFeed>& feeds) {
    std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<opml version=\"2.0\">\n"
        "  <head>\n"
        "    <title>TideLark</title>\n"
        "  </head>\n"
        "  <body>\n";
    for (const auto& f : feeds) {
        const std::string title = escape_xml(f.title);
        doc += "    <outline type=\"rss\" text=\"" + title + "\" title=\"" + title + "\" xmlUrl=\"" +
               escape_xml(f.feed_url) + "\"/>\n";
    }
    doc += "  </body>\n</opml>\n";
    return doc;
}

Result<std::vector<std::string>> import_opml(std::string_view bytes) {
    pugi::xml_document doc;
    // Attribute values stay raw so that an undecodable reference can be told apart.
    const unsigned options = pugi::parse_default & ~pugi::parse_escapes;
    const auto result = doc.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
    // pugixml can keep the part it parsed before an error, so returning before the walk keeps
    // partial lists from callers.
    if (!result) {
        return fail(Error::message("OPML-Parsing-Fehler: " + std::string(result.description()) + " (Byte " +
                                   std::to_string(result.offset) + ")"));
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // Pre-order walk without recursion, so deep nesting cannot exhaust the stack.
    pugi::xml_node node = doc.first_child();
    while (node) {
        if (node.type() == pugi::node_element && std::string_view(node.name()) == "outline") {
            // The set takes a copy and reports whether it was new, so the address can still be
            // moved into the list, which keeps document order.
            if (auto address = outline_address(node); address && seen.insert(*address).second) {
                out.push_back(std::move(*address));
            }
        }
        // Children come before siblings. A node without children climbs to the nearest ancestor
        // that has a next sibling.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) node = node.parent();
        // The climb past the document node leaves a null node, which ends the walk.
        if (node) node = node.next_sibling();
    }
    return out;
}

}  // namespace tidelark::opml
