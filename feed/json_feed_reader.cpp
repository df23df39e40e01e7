// JSON Feed (versions 1 and 1.1). The feed's "icon" is its logo, "favicon" its icon.

#include <nlohmann/json.hpp>

#include "feed/dates.h"
#include "feed/feed_reader.h"
#include "feed/strings.h"
#include "feed/url.h"

namespace tidelark::feed {

namespace {

using nlohmann::json;

// An absent key, a null and a value of another type all give nullopt, so a badly typed member
// costs its own value and not the whole feed. get<std::string> throws on a non-string, hence the
// type check first.
std::optional<std::string> string_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A blank value counts as missing: "  " gives nullopt, " News " gives "News". The trimmed view
// points into v, so it is copied before v goes out of scope.
std::optional<std::string> trimmed_member(const json& obj, const char* key) {
    auto v = string_member(obj, key);
    if (!v) return std::nullopt;
    std::string_view t = trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

// Blank text counts as missing here too, but other text keeps its outer white space, unlike in
// trimmed_member.
std::optional<std::string> nonblank_member(const json& obj, const char* key) {
    auto v = string_member(obj, key);
    if (!v || trim(*v).empty()) return std::nullopt;
    return v;
}

Entry read_item(const json& item) {
    Entry e;
    if (auto it = item.find("id"); it != item.end()) {
        // Version 1 allowed numbers as identifiers.
        if (it->is_string()) e.id = std::string(trim(it->get_ref<const std::string&>()));
        else if (it->is_number_integer()) e.id = std::to_string(it->get<std::int64_t>());
        // A blank string identifier is dropped so that the fallback at the end can derive one.
        if (e.id && e.id->empty()) e.id.reset();
    }
    e.title = trimmed_member(item, "title");
    e.summary = nonblank_member(item, "summary");
    e.content_body = nonblank_member(item, "content_html");
    // Plain text is used only when content_html is missing or blank.
    if (!e.content_body) e.content_body = nonblank_member(item, "content_text");
    if (auto d = string_member(item, "date_published")) e.published = parse_feed_date(*d);
    // Pushed before external_url, so links.front() below prefers url when an id has to be derived.
    if (auto url = trimmed_member(item, "url")) e.links.push_back(Link{*url, std::string("alternate"), std::nullopt});
    if (auto url = trimmed_member(item, "external_url"))
        e.links.push_back(Link{*url, std::string("related"), std::nullopt});
    if (auto it = item.find("attachments"); it != item.end() && it->is_array()) {
        for (const auto& a : *it) {
            if (!a.is_object()) continue;
            MediaObject obj;
            MediaContent content;
            if (auto url = trimmed_member(a, "url")) content.url = normalize_url(*url);
            content.content_type = trimmed_member(a, "mime_type");
            obj.content.push_back(std::move(content));
            if (auto d = a.find("duration_in_seconds"); d != a.end() && d->is_number()) {
                double secs = d->get<double>();
                // The bound keeps the cast in range: 9.2e9 seconds are 9.2e18 nanoseconds, just
                // under the signed 64-bit maximum of about 9.22e18. 1.5 seconds become 1500000000.
                if (secs >= 0 && secs < 9.2e9) obj.duration_ns = static_cast<std::int64_t>(secs * 1e9);
            }
            e.media.push_back(std::move(obj));
        }
    }
    if (auto image = trimmed_member(item, "image")) {
        MediaObject obj;
        obj.thumbnails.push_back(*image);
        e.media.push_back(std::move(obj));
    }
    // Runs last because it needs the links and the title. An item with neither id nor link stays
    // without an id.
    if (!e.id && !e.links.empty()) e.id = derived_entry_id(e.links.front().href, e.title.value_or(""));
    return e;
}

}  // namespace

tl::expected<Feed, std::string> read_json_feed(std::string_view utf8) {
    json doc;
    try {
        doc = json::parse(utf8.begin(), utf8.end());
    } catch (const json::exception& e) {
        return tl::unexpected("JSON ungültig: " + std::string(e.what()));
    }
    auto version = doc.is_object() ? string_member(doc, "version") : std::nullopt;
    // The marker may stand anywhere in the string, so the scheme before it and the version number
    // after it do not matter.
    if (!version || version->find("jsonfeed.org/version/") == std::string::npos)
        return tl::unexpected(std::string("kein JSON Feed (version fehlt)"));
    Feed feed;
    feed.format = FeedFormat::JsonFeed;
    feed.title = trimmed_member(doc, "title");
    feed.description = string_member(doc, "description");
    if (auto icon = trimmed_member(doc, "icon")) feed.logo = Image{*icon};
    if (auto favicon = trimmed_member(doc, "favicon")) feed.icon = Image{*favicon};
    // Without an items array the result is a feed with no entries, not an error. Elements that are
    // not objects are skipped, and finish_entries runs once, after the last add_entry.
    if (auto items = doc.find("items"); items != doc.end() && items->is_array())
        for (const auto& item : *items)
            if (item.is_object()) add_entry(feed, read_item(item));
    finish_entries(feed);
    return feed;
}

}  // namespace tidelark::feed
