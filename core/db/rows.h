#pragma once
// Row mapping of the library's records: result rows of statements that select
// `EPISODE_COLUMNS` or `PODCAST_COLUMNS` become `Episode` and `Podcast`
// records. Columns are found by name and read with strict types: NULL in a
// required column or a stored type that does not fit is a Database error that
// names the column, and no partial record is made.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/records.h"
#include "core/server/records.h"

namespace tidelark::db {

// The current row as an `Episode`. A malformed `chapters_json` gives an empty
// chapter list, silently; it never fails the row.
Result<Episode> episode_from_row(const Statement& row);
// The current row as a `Podcast` (with empty `episodes`).
Result<Podcast> podcast_from_row(const Statement& row);
// The fields of a list row (listings.h) from a row holding those columns.
struct EpisodeRowFields;
Result<EpisodeRowFields> episode_row_fields_from_row(const Statement& row);
// The seven preference columns of the current row; NULL and unknown words
// read as the defaults of each value set.
Result<PodcastPreferences> preferences_from_row(const Statement& row);

// EPISODE_COLUMNS for a select list, each name written "<alias>.<name>" when
// `alias` is not empty; without the description, that column is selected as
// NULL, so that the row reader still finds it and the text is never read.
std::string episode_columns(bool with_description, std::string_view alias = {});
inline std::string episode_columns_without_description() { return episode_columns(false); }

// Steps through every row of `stmt`, mapping each with `map` (a function of
// the statement giving Result<T>). The first stepping or mapping error is the
// result: a list read never returns part of a list.
template <class T, class Map>
Result<std::vector<T>> map_rows(Statement& stmt, Map map) {
    std::vector<T> list;
    for (;;) {
        auto row = stmt.step();
        if (!row) return fail(row.error());
        if (!*row) return list;
        auto record = map(stmt);
        if (!record) return fail(record.error());
        list.push_back(std::move(*record));
    }
}

// The `chapters_json` text of a chapter list: compact JSON, members in the
// order start_ms, title, url, image_url (the last two only when present);
// absent for an empty list (stored as NULL). Fails only on a JSON writing
// error (text that is not UTF-8).
Result<std::optional<std::string>> chapters_json(const std::vector<Chapter>& chapters);
// Reads a stored chapter list strictly: objects (any key order, unknown keys
// skipped, no key twice, "start_ms" an integer, "title" a string) or arrays of
// two to four values; any fault fails the whole list.
Result<std::vector<Chapter>> parse_chapters(std::string_view text);

// The `categories` column as a list; blank, malformed or absent text gives
// the empty list.
std::vector<std::string> parse_categories(const std::optional<std::string>& text);

// The comparison key of a feed address: trimmed, trailing "/" removed, ASCII
// letters lower-cased, the first "http://" turned into "https://".
std::string feed_url_key(std::string_view feed_url);
// The directory results whose feed address does not have the key of one of the
// known addresses, in their order.
std::vector<DirectoryFeed> drop_known_feeds(std::vector<DirectoryFeed> results,
                                            const std::vector<std::string>& known_feed_urls);

}  // namespace tidelark::db
