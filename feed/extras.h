#pragma once
// Chapters and transcript links read from a feed's raw bytes in a second pass,
// and chapters documents (JSON).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/records.h"

namespace tidelark::feed {

// Rank of a transcript link by its declared type; lower is better.
enum class TranscriptFormat { Vtt = 0, Srt = 1, Json = 2, Html = 3, Plain = 4, Other = 5 };

// What one feed item carries besides its episode fields, with the keys that
// match it to an episode.
struct ItemExtras {
    std::vector<Chapter> chapters;
    std::optional<std::string> guid;
    std::optional<std::string> enclosure_url;
    std::optional<std::string> title;
    std::optional<std::string> transcript_url;
    std::optional<std::string> chapters_url;
    TranscriptFormat transcript_rank = TranscriptFormat::Other;
};

// One attribute of an element as written: qualified name and raw value.
struct RawAttribute {
    std::string_view name;
    std::string_view value;
};
using RawAttributes = std::vector<RawAttribute>;

// The items of the raw feed that carry chapters, a chapters link or a
// transcript link, in document order. Stops quietly at the first XML error.
std::vector<ItemExtras> scan_item_extras(std::string_view raw);

// Handles one element inside an item (local name as written); nothing without an item.
void on_extra_element(std::string_view local_name, const RawAttributes& attributes, ItemExtras* item);

// The first non-blank value (references decoded, trimmed) of the attribute
// with this local name (ASCII case ignored); none when a value has a
// reference that cannot be resolved.
std::optional<std::string> attribute_value(const RawAttributes& attributes, std::string_view name);

// Milliseconds of a chapter start "[[HH:]MM:]SS[.mmm]"; none when unreadable.
std::optional<std::int64_t> parse_chapter_start(std::string_view text);

// A chapters document: {"chapters": [{"startTime", "title", "img", "url"}]}.
// Fails with "Kapitel-JSON ungültig: <cause>".
tl::expected<std::vector<Chapter>, std::string> parse_chapters_json(std::string_view body);

// Collapses every title and sorts by start (stable); nothing is removed.
void finish_chapters(std::vector<Chapter>& chapters);

// Words joined by single blanks, per line; empty lines and a line equal to
// the one before are dropped; lines joined by single blanks.
std::string collapse_whitespace(std::string_view text);

}  // namespace tidelark::feed
