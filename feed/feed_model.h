#pragma once
// The feed as the parser reads it, before it is mapped to library records.
// Only what the mapping reads is kept; everything else in a feed is ignored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidelark::feed {

// A point in time in UTC.
struct Timestamp {
    std::int64_t seconds = 0;  // Unix seconds
    std::uint32_t nanos = 0;   // 0 .. 999,999,999

    bool operator==(const Timestamp&) const = default;
};

struct Image {
    std::string url;  // as written in the feed
};

struct Category {
    std::string term;
    std::vector<Category> subcategories;
};

struct Link {
    std::string href;  // as written in the feed (trimmed)
    std::optional<std::string> rel;
    std::optional<std::string> media_type;
};

struct MediaContent {
    std::optional<std::string> url;           // absolute, normalised; none when relative or invalid
    std::optional<std::string> content_type;  // MIME type as written
};

struct MediaObject {
    std::vector<MediaContent> content;
    std::optional<std::int64_t> duration_ns;
    std::vector<std::string> thumbnails;  // image addresses as written
};

struct Entry {
    std::optional<std::string> id;  // own or derived identifier; none without both
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> content_body;
    std::optional<Timestamp> published;
    std::vector<Link> links;
    std::vector<MediaObject> media;
};

enum class FeedFormat { Rss, Atom, JsonFeed };

// Entries kept of one feed, the newest; far above any real podcast, so that
// a feed of millions of items cannot take all memory.
inline constexpr std::size_t MAX_FEED_ENTRIES = 50'000;

struct Feed {
    FeedFormat format = FeedFormat::Rss;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<Image> logo;
    std::optional<Image> icon;
    std::vector<Category> categories;
    std::vector<Entry> entries;  // in document order, at most MAX_FEED_ENTRIES
    std::size_t entries_left_out = 0;  // older entries beyond MAX_FEED_ENTRIES, not kept
};

}  // namespace tidelark::feed
