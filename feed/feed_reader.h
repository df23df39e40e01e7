#pragma once
// Reading a feed body into the feed model. The format (RSS 0.9x/1.0/2.0 with
// the iTunes extension, Atom, JSON Feed) is recognised from the content.

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "feed/feed_model.h"

namespace tidelark::feed {

// The feed in `body` (any encoding), or the cause why it is no feed (German,
// without the "Feed-Parsing-Fehler: " prefix).
tl::expected<Feed, std::string> read_feed(std::string_view body);

// As `read_feed`, over a body it may change: a UTF-8 body (the most common
// case) is parsed where it lies, without a copy; any other is replaced by its
// UTF-8 form first. The feed's strings do not point into `body`.
tl::expected<Feed, std::string> read_feed_in_place(std::string& body);

// The XML formats over UTF-8 text; `utf8` is parsed in place and changed.
tl::expected<Feed, std::string> read_xml_feed(std::string& utf8);

// JSON Feed over UTF-8 text.
tl::expected<Feed, std::string> read_json_feed(std::string_view utf8);

// Adds an entry read in document order. Past `limit` entries, the newest
// `limit` are kept (by published time, undated ones as the oldest, earlier in
// the document first among equals) and the others counted in
// `entries_left_out`; call `finish_entries` once after the last one.
void add_entry(Feed& feed, Entry entry, std::size_t limit = MAX_FEED_ENTRIES);
void finish_entries(Feed& feed, std::size_t limit = MAX_FEED_ENTRIES);

// The identifier of an entry without one of its own that has a link: 16
// lower-case hexadecimal digits of the 64-bit FNV-1a hash of the first link's
// address, a zero byte and the title. Stable across fetches, builds and devices.
std::string derived_entry_id(std::string_view link, std::string_view title);

}  // namespace tidelark::feed
