#include "feed/feed_reader.h"

#include <cstdio>

#include "feed/encoding.h"
#include "feed/strings.h"

namespace tidelark::feed {

std::string derived_entry_id(std::string_view link, std::string_view title) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ULL;
    };
    for (char c : link) mix(static_cast<unsigned char>(c));
    mix(0);
    for (char c : title) mix(static_cast<unsigned char>(c));
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::string(buf, 16);
}

tl::expected<Feed, std::string> read_feed(std::string_view body) {
    std::string text = to_utf8(body);
    std::size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
    if (p == text.size()) return tl::unexpected(std::string("leerer Inhalt"));
    if (text[p] == '{') return read_json_feed(text);
    if (text[p] == '<') return read_xml_feed(text);
    return tl::unexpected(std::string("kein XML- und kein JSON-Dokument"));
}

}  // namespace tidelark::feed
