/*
 * Turns a fetched feed body into a podcast record with its audio episodes. The body is read twice:
 * once into a Feed model, and once as raw text for chapters and transcript links. Both ways in end
 * in map_feed, which maps the entries, drops those without an audio address, merges the raw
 * findings into the rest and then picks the newest date. The mapping moves strings out of the
 * model, so a Feed is used up by it.
 */
#include "feed/feed.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "core/log.h"
#include "feed/dates.h"
#include "feed/extras.h"
#include "feed/feed_reader.h"
#include "feed/strings.h"

namespace tidelark::feed {

namespace {

// Applied as a cut after all categories are collected, so the first twelve distinct terms in feed
// order stay.
constexpr std::size_t MAX_CATEGORIES = 12;
constexpr std::size_t MAX_URL_BYTES = 2048;

// A case-sensitive prefix test: "audio/mpeg" passes, "Audio/mpeg" does not.
bool is_audio_type(const std::optional<std::string>& type) {
    return type && type->size() >= 5 && type->compare(0, 5, "audio") == 0;
}

// The view points into the entry, so the winner must be copied out before the entry's strings are
// moved.
struct Candidate {
    std::string_view url;
    int score = 0;
};

// The audio address of an entry by score (2 for an audio address, 1 more for
// an audio type); media entries before links, earlier before later.
std::optional<std::string> choose_audio_url(const Entry& entry) {
    std::optional<Candidate> best;
    // Only a strictly higher score replaces the best, which is what lets the earlier candidate win
    // a tie. An untyped "a.mp3" in media scores 2 and loses to a later enclosure link typed
    // "audio/mpeg" with 3.
    auto offer = [&best](std::string_view url, int score) {
        if (url.empty() || score == 0) return;
        if (!best || score > best->score) best = Candidate{url, score};
    };
    for (const auto& media : entry.media)
        for (const auto& content : media.content) {
            if (!content.url) continue;
            offer(*content.url, (is_audio_url(*content.url) ? 2 : 0) + (is_audio_type(content.content_type) ? 1 : 0));
        }
    for (const auto& link : entry.links) {
        // An enclosure link counts as an audio address whatever its ending, since many such
        // addresses carry no file extension.
        bool audio = is_audio_url(link.href) || (link.rel && *link.rel == "enclosure");
        offer(link.href, (audio ? 2 : 0) + (is_audio_type(link.media_type) ? 1 : 0));
    }
    if (best) return std::string(best->url);
    // Nothing scored, so the first media content with an address is taken as it is. Plain links
    // get no such second chance: an entry with only a web page link has no audio and is dropped by
    // map_entry.
    for (const auto& media : entry.media)
        for (const auto& content : media.content)
            if (content.url) return *content.url;
    return std::nullopt;
}

// Only tests for blankness; a text that passes is returned with its outer blanks.
std::optional<std::string> nonblank(std::optional<std::string> text) {
    if (!text || trim(*text).empty()) return std::nullopt;
    return text;
}

// Moves strings out of the entry, so each entry can be mapped once. The audio address comes first
// because an entry without one yields no episode.
std::optional<ParsedEpisode> map_entry(Entry& entry) {
    auto audio = choose_audio_url(entry);
    if (!audio) return std::nullopt;
    ParsedEpisode ep;
    ep.audio_url = std::move(*audio);
    ep.title = entry.title ? std::move(*entry.title) : std::string("Unbekannte Episode");
    // An empty id leaves the guid unset, so that episode is matched by address or title only.
    if (entry.id && !entry.id->empty()) ep.guid = std::move(entry.id);
    auto summary = nonblank(std::move(entry.summary));
    auto body = nonblank(std::move(entry.content_body));
    // With both texts present the longer in bytes wins, and the body wins a tie.
    if (summary && body) ep.description = body->size() >= summary->size() ? std::move(body) : std::move(summary);
    else ep.description = body ? std::move(body) : std::move(summary);
    for (const auto& media : entry.media) {
        for (const auto& thumb : media.thumbnails)
            if (auto url = clean_http_url(thumb)) {
                ep.image_url = std::move(url);
                break;
            }
        // The inner break leaves only the thumbnail loop; without this check a later media entry
        // would overwrite the image.
        if (ep.image_url) break;
    }
    if (entry.published) ep.published = format_rfc3339(*entry.published);
    for (const auto& media : entry.media)
        if (media.duration_ns) {
            // Nanoseconds to milliseconds, cut to whole ones: 90500000000 gives 90500.
            ep.duration = *media.duration_ns / 1000000;
            break;
        }
    return ep;
}

// Fills what is still empty in the first episode that an item matches by
// guid, enclosure address or title. The first index per key is looked up in
// a hash map, so a feed of thousands of items is not matched in quadratic time.
void merge_extras(std::vector<ParsedEpisode>& episodes, std::vector<ItemExtras> extras) {
    if (extras.empty()) return;
    // The keys are views into the episodes' strings. While the maps are in use the vector must not
    // grow and no guid, address or title may change; the loop below writes other fields only.
    std::unordered_map<std::string_view, std::size_t> by_guid, by_audio, by_title;
    for (std::size_t i = 0; i < episodes.size(); ++i) {
        // try_emplace leaves an existing key alone, so with duplicate keys the earliest episode
        // keeps the entry.
        if (episodes[i].guid) by_guid.try_emplace(*episodes[i].guid, i);
        by_audio.try_emplace(episodes[i].audio_url, i);
        by_title.try_emplace(episodes[i].title, i);
    }
    // Lowers `best` to the smallest index found, so the kind of key has no priority: a guid
    // matching episode 7 and a title matching episode 3 give 3.
    auto first = [](const auto& map, const std::optional<std::string>& key, std::size_t& best) {
        if (!key) return;
        if (auto it = map.find(*key); it != map.end()) best = std::min(best, it->second);
    };
    for (auto& item : extras) {
        // One past the last index stands for "no match", and being larger than every real index it
        // works as the start for the minimum.
        std::size_t index = episodes.size();
        first(by_guid, item.guid, index);
        first(by_audio, item.enclosure_url, index);
        first(by_title, item.title, index);
        if (index == episodes.size()) continue;
        ParsedEpisode& target = episodes[index];
        // The fields are filled separately, so two items matching the same episode can complement
        // each other, and the earlier one wins where both have a value.
        if (!target.transcript_url && item.transcript_url) target.transcript_url = std::move(item.transcript_url);
        if (!target.chapters_url && item.chapters_url) target.chapters_url = std::move(item.chapters_url);
        if (target.chapters.empty() && !item.chapters.empty()) target.chapters = std::move(item.chapters);
    }
}

}  // namespace

namespace {

// Maps the feed; `extras` gives what the second pass over the raw feed found,
// asked only once the feed has audio episodes.
template <class Extras>
tl::expected<ParsedFeed, std::string> map_feed(const std::string& feed_url, Feed feed, Extras extras) {
    ParsedFeed out;
    out.feed_url = feed_url;
    out.title = feed.title ? std::move(*feed.title) : std::string("Unbekannter Podcast");
    out.description = nonblank(std::move(feed.description));
    // The choice goes by presence, not by a usable address: the icon is looked at only when there
    // is no logo.
    if (feed.logo) out.image_url = clean_http_url(feed.logo->url);
    else if (feed.icon) out.image_url = clean_http_url(feed.icon->url);
    for (const auto& category : feed.categories) collect_categories(out.categories, category);
    if (out.categories.size() > MAX_CATEGORIES) out.categories.resize(MAX_CATEGORIES);

    if (feed.entries_left_out > 0) {
        log::target("tidelark_core::feed")
            ->warn("Feed {}: {} ältere Einträge über die Grenze von {} hinaus nicht übernommen", feed_url,
                   feed.entries_left_out, MAX_FEED_ENTRIES);
    }
    for (auto& entry : feed.entries)
        if (auto ep = map_entry(entry)) out.episodes.push_back(std::move(*ep));
    if (out.episodes.empty()) return tl::unexpected(std::string(NO_AUDIO_EPISODES));

    // A JSON Feed has no XML items; HTML inside its strings must not pose as one.
    if (feed.format != FeedFormat::JsonFeed) merge_extras(out.episodes, extras());

    std::int64_t newest = 0;
    for (const auto& ep : out.episodes) {
        if (!ep.published) continue;
        std::int64_t t = parse_date_unix(*ep.published);
        // The first dated episode is always taken, even with a time before 1970 or an unreadable
        // date, which a comparison with 0 would refuse. After that the later or equal time wins,
        // so the last of several equal dates is kept.
        if (!out.last_updated || t >= newest) {
            newest = t;
            out.last_updated = ep.published;
        }
    }
    return out;
}

}  // namespace

tl::expected<ParsedFeed, std::string> parse_feed(const std::string& feed_url, Feed feed, std::string_view raw) {
    // The lambda holds only a view, which is enough because map_feed calls it before returning.
    return map_feed(feed_url, std::move(feed), [raw] { return scan_item_extras(raw); });
}

tl::expected<ParsedFeed, std::string> parse_fetched_body(const std::string& feed_url, std::string_view body) {
    auto feed = read_feed(body);
    if (!feed) return tl::unexpected(std::string(PARSE_ERROR_PREFIX) + feed.error());
    return parse_feed(feed_url, std::move(*feed), body);
}

tl::expected<ParsedFeed, std::string> parse_body_in_place(const std::string& feed_url, std::string body) {
    // The second pass reads the raw bytes, which the in-place parse changes:
    // it runs first, over what an XML feed holds (its result is small).
    std::vector<ItemExtras> extras;
    // A body starting with "{" is taken for JSON and a blank one has nothing to scan, so neither
    // gets the extra pass.
    if (const auto p = body.find_first_not_of(" \t\r\n"); p != std::string::npos && body[p] != '{') {
        extras = scan_item_extras(body);
    }
    auto feed = read_feed_in_place(body);
    // Neither the body nor the tree over it is needed any more: a large feed
    // must not hold them while its episodes are mapped.
    std::string().swap(body);
    if (!feed) return tl::unexpected(std::string(PARSE_ERROR_PREFIX) + feed.error());
    // Hands over the vector by moving it, which relies on map_feed calling this at most once.
    return map_feed(feed_url, std::move(*feed), [&extras] { return std::move(extras); });
}

std::optional<std::string> clean_http_url(std::string_view text) {
    // Trimmed before measuring, so outer blanks do not count towards the limit. Only the scheme is
    // checked beyond that, and its letter case is kept in the result.
    std::string_view t = trim(text);
    if (t.empty() || t.size() > MAX_URL_BYTES) return std::nullopt;
    if (!istarts_with_ascii(t, "http://") && !istarts_with_ascii(t, "https://")) return std::nullopt;
    return std::string(t);
}

bool is_audio_url(std::string_view url) {
    // Cutting the query first makes "a.MP3?x=1" audio and "play?f=a.mp3" not. Without "?" or "#"
    // the search gives npos, and substr then takes the whole address.
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (path.empty()) return false;
    static constexpr std::string_view EXTENSIONS[] = {".mp3", ".m4a", ".mp4", ".ogg", ".opus", ".wav", ".aac", ".flac"};
    for (auto ext : EXTENSIONS)
        if (path.size() >= ext.size() && iequals_ascii(path.substr(path.size() - ext.size()), ext)) return true;
    return false;
}

void collect_categories(std::vector<std::string>& target, const Category& category) {
    std::string_view term = trim(category.term);
    if (!term.empty()) {
        bool present = false;
        for (const auto& existing : target) present = present || iequals_ascii(existing, term);
        if (!present) target.emplace_back(term);
    }
    // Runs even when the term was blank or already present, so a repeated parent still contributes
    // new subcategories.
    for (const auto& sub : category.subcategories) collect_categories(target, sub);
}

std::int64_t parse_date_unix(std::string_view text) {
    std::string_view t = trim(text);
    std::string zulu;
    zulu.reserve(t.size() + 8);
    for (char c : t) {
        // Gives the RFC 3339 reader a numeric offset in place of "Z". The other two attempts use
        // the unchanged text.
        if (c == 'Z') zulu += "+00:00";
        else zulu.push_back(c);
    }
    if (auto r = parse_rfc3339(zulu)) return r->seconds;
    if (auto r = parse_rfc2822(t)) return r->seconds;
    // Comes last because it drops the time of day: a text whose time part the first two refuse
    // still yields midnight of its day.
    if (auto r = parse_ymd(t.substr(0, t.find_first_of("T ")))) return r->seconds;
    return NO_DATE;
}

std::string format_duration(std::int64_t ms) {
    if (ms < 0) ms = 0;
    std::int64_t hours = ms / 3600000;
    // The hour is taken out before dividing: 3725000 ms is 3725 s, 3725 % 3600 = 125, so 2 minutes
    // and 5 seconds, printed as "1:02:05". Part seconds are cut, so 59999 gives "0:59".
    std::int64_t minutes = ms / 1000 % 3600 / 60;
    std::int64_t seconds = ms / 1000 % 60;
    char buf[48];
    if (ms < 3600000)
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    return buf;
}

std::string audio_extension(std::string_view audio_url) {
    std::string lower = lower_ascii(audio_url);
    // Searches the whole address, query included, and the order of this list decides when several
    // occur: "a.mp3?f=b.ogg" gives ".ogg".
    for (const char* ext : {".m4a", ".ogg", ".wav", ".aac"})
        if (lower.find(ext) != std::string::npos) return ext;
    return ".mp3";
}

}  // namespace tidelark::feed
