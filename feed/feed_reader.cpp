/*
 * Recognises the format of a feed body by its first non-blank character and passes the text, as
 * UTF-8, to the XML or JSON parser. The entry functions cap how many entries a feed holds:
 * `add_entry` trims now and then while reading goes on, and `finish_entries` makes the last exact
 * cut. The derived identifier depends on nothing but the link and the title.
 */
#include "feed/feed_reader.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "feed/encoding.h"
#include "feed/strings.h"

namespace tidelark::feed {

namespace {

// Keeps the newest `limit` entries in document order. Entries are counted
// before their position: an entry read earlier sorts first among equals.
void keep_newest(Feed& feed, std::size_t limit) {
    auto& entries = feed.entries;
    if (entries.size() <= limit) return;
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The index as last criterion makes this a strict total order, so the choice among equal dates
    // is fixed and does not depend on `nth_element`.
    const auto newer = [&](std::size_t a, std::size_t b) {
        const auto& pa = entries[a].published;
        const auto& pb = entries[b].published;
        if (pa.has_value() != pb.has_value()) return pa.has_value();
        if (pa && (pa->seconds != pb->seconds || pa->nanos != pb->nanos)) {
            return pa->seconds != pb->seconds ? pa->seconds > pb->seconds : pa->nanos > pb->nanos;
        }
        return a < b;
    };
    // Puts the `limit` newest indexes in front, in no particular order. `limit` is below the size
    // here, so the middle iterator is valid.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(limit), order.end(), newer);
    order.resize(limit);
    // Back from rank order to document order.
    std::sort(order.begin(), order.end());
    std::vector<Entry> kept;
    kept.reserve(limit);
    for (const std::size_t i : order) kept.push_back(std::move(entries[i]));
    feed.entries_left_out += entries.size() - limit;
    entries = std::move(kept);
}

}  // namespace

void add_entry(Feed& feed, Entry entry, std::size_t limit) {
    // With a limit of 4 the eighth entry triggers a trim down to 4.
    feed.entries.push_back(std::move(entry));
    // Trimmed now and then, not at every entry: each trim passes over all kept ones.
    if (feed.entries.size() >= 2 * std::max<std::size_t>(limit, 1)) keep_newest(feed, limit);
}

void finish_entries(Feed& feed, std::size_t limit) { keep_newest(feed, limit); }

std::string derived_entry_id(std::string_view link, std::string_view title) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ULL;
    };
    for (char c : link) mix(static_cast<unsigned char>(c));
    // The zero byte keeps "ab" + "c" apart from "a" + "bc".
    mix(0);
    for (char c : title) mix(static_cast<unsigned char>(c));
    // 16 digits and the terminating zero.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::string(buf, 16);
}

namespace {

tl::expected<Feed, std::string> read_utf8(std::string& text) {
    std::size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n')) ++p;
    if (p == text.size()) return tl::unexpected(std::string("leerer Inhalt"));
    if (text[p] == '{') return read_json_feed(text);
    if (text[p] == '<') return read_xml_feed(text);
    return tl::unexpected(std::string("kein XML- und kein JSON-Dokument"));
}

}  // namespace

tl::expected<Feed, std::string> read_feed(std::string_view body) {
    std::string text = to_utf8(body);
    return read_utf8(text);
}

tl::expected<Feed, std::string> read_feed_in_place(std::string& body) {
    using namespace std::string_view_literals;
    // As `to_utf8`: a UTF-8 mark goes first, then what follows it is looked at.
    if (std::string_view(body).substr(0, 3) == "\xEF\xBB\xBF"sv) body.erase(0, 3);
    if (auto converted = to_utf8_if_needed(body)) body = std::move(*converted);
    return read_utf8(body);
}

}  // namespace tidelark::feed
