/*
 * Turns parsed JSON into records, with one `FieldReader` for the whole answer and one for each
 * list entry. Readers keep an error instead of returning it, so the decoders read all fields first
 * and check `ok()` once at the end; `read_list` passes an entry's error up to the outer reader.
 */
#include "core/discover/wire.h"

#include <fmt/format.h>

#include "core/json_fields.h"

namespace tidelark::discover {

namespace {

using json_fields::FieldReader;
using nlohmann::json;

// Reads every element of `key` with `read_one`; one bad element fails the list.
template <class T, class ReadOne>
void read_list(FieldReader& reader, std::string_view key, std::vector<T>& out, ReadOne read_one) {
    out.clear();
    const json* list = reader.array(key);
    // Null covers both a missing key, which leaves an empty list, and a wrong type, which the
    // reader has noted as its error.
    if (!list) return;
    out.reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
        // Counted from one: a bad second feed is reported as entry 2 of "feeds".
        FieldReader item((*list)[i], fmt::format("Eintrag {} von \"{}\"", i + 1, key));
        T value;
        read_one(item, value);
        if (!item.ok()) {
            out.clear();
            return reader.fail(item.error());
        }
        out.push_back(std::move(value));
    }
}

void read_feed(FieldReader& r, DirectoryFeed& f) {
    r.required("feed_id", f.feed_id);
    r.required("title", f.title);
    r.required("feed_url", f.feed_url);
    r.optional("author", f.author);
    r.optional("description", f.description);
    r.optional("image_url", f.image_url);
    r.optional("language", f.language);
    // Unlike the optional fields, a null here is an error; only a missing key gives the empty
    // list.
    r.defaulted("categories", f.categories);
    r.optional("episode_count", f.episode_count);
    r.optional("last_published", f.last_published);
}

void read_category(FieldReader& r, DirectoryCategory& c) {
    r.required("id", c.id);
    r.required("name", c.name);
}

}  // namespace

tl::expected<FeedListResponse, std::string> decode_feed_list(const json& value) {
    FieldReader r(value);
    FeedListResponse out;
    read_list(r, "feeds", out.feeds, read_feed);
    r.defaulted("stale", out.stale, false);
    if (!r.ok()) return tl::unexpected(r.error());
    return out;
}

tl::expected<CategoriesResponse, std::string> decode_categories(const json& value) {
    FieldReader r(value);
    CategoriesResponse out;
    read_list(r, "categories", out.categories, read_category);
    r.defaulted("stale", out.stale, false);
    if (!r.ok()) return tl::unexpected(r.error());
    return out;
}

}  // namespace tidelark::discover
