#pragma once
// OPML 2.0: the feed addresses of an imported file, and the export of the
// subscribed podcasts. Pure functions on bytes and text.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace tidelark {

// What the export needs of a podcast.
struct OpmlFeed {
    std::string title;
    std::string feed_url;
};

namespace opml {

// The first non-blank xmlUrl of every outline (attribute name without regard
// to ASCII case, nested outlines included), without repeats, in document
// order. Fails only on malformed XML, with "OPML-Parsing-Fehler: " and the cause.
// (`import` and `export` are C++ keywords, hence the suffix.)
Result<std::vector<std::string>> import_opml(std::string_view bytes);

// The fixed OPML 2.0 document: head titled "TideLark", one outline per podcast.
std::string export_opml(const std::vector<OpmlFeed>& feeds);

// Escaping of attribute values: " & ' < >.
std::string escape_xml(std::string_view text);

}  // namespace opml
}  // namespace tidelark
