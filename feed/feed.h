#pragma once
// Turning a fetched feed body into the library's records, and the small
// helpers around feed addresses, dates and durations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/records.h"
#include "feed/feed_model.h"

namespace tidelark::feed {

// Prefix of the failure when the body is no feed the parser understands.
inline constexpr std::string_view PARSE_ERROR_PREFIX = "Feed-Parsing-Fehler: ";
// The failure when a feed has no entry with an audio address.
inline constexpr std::string_view NO_AUDIO_EPISODES = "Keine Audio-Episoden im Feed gefunden";

// What the HTTP fetch calls with the body it read: recognises the format
// (RSS 0.9x/1.0/2.0, Atom, JSON Feed) from the content, parses it and maps it
// with `parse_feed`. `feed_url` is the address as requested (not the one
// redirects led to). Fails with "Feed-Parsing-Fehler: <cause>" for a body that
// is no feed, or with NO_AUDIO_EPISODES.
tl::expected<ParsedFeed, std::string> parse_fetched_body(const std::string& feed_url, std::string_view body);

// As `parse_fetched_body`, over a body it takes: a UTF-8 body is parsed where
// it lies and freed before the episodes are mapped, so a large feed is never
// held twice. The same results as `parse_fetched_body`.
tl::expected<ParsedFeed, std::string> parse_body_in_place(const std::string& feed_url, std::string body);

// Maps a parsed feed model to the podcast record and its audio episodes, then
// merges what the second pass over `raw` finds (chapters, transcript links).
// Fails only with NO_AUDIO_EPISODES.
tl::expected<ParsedFeed, std::string> parse_feed(const std::string& feed_url, Feed feed, std::string_view raw);

// The trimmed address when it is an http(s) address of at most 2048 bytes.
std::optional<std::string> clean_http_url(std::string_view text);

// True when the address (before any "?" or "#") ends in a known audio extension.
bool is_audio_url(std::string_view url);

// Adds the category's term and those of all its subcategories (depth first),
// skipping blanks and terms already present without regard to ASCII case.
void collect_categories(std::vector<std::string>& target, const Category& category);

// The smallest int64 stands for "no readable date".
inline constexpr std::int64_t NO_DATE = INT64_MIN;

// Unix seconds of an RFC 3339 or RFC 2822 date-time, or of midnight UTC of a
// leading "YYYY-MM-DD"; NO_DATE when none of these reads.
std::int64_t parse_date_unix(std::string_view text);

// "m:ss" below one hour, "h:mm:ss" from one hour on; negative counts as 0.
std::string format_duration(std::int64_t ms);

// ".m4a", ".ogg", ".wav", ".aac" when it occurs in the address, else ".mp3".
std::string audio_extension(std::string_view audio_url);

}  // namespace tidelark::feed
