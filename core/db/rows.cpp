/*
 * Turns database rows, and the JSON texts stored in them, into records. The row mappers read
 * columns by name through typed getters and stop at the first error, so a half-filled record never
 * gets out. Stored chapters and categories are more lenient: when their text does not parse, the
 * record is still returned with an empty list. chapters_json writes the form that parse_chapters
 * reads, and episode_columns builds column lists that episode_from_row can read. The feed
 * functions at the end compare addresses by a normalised key.
 */
#include "core/db/rows.h"

#include <cstdint>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/db/listings.h"
#include "core/json_string.h"
#include "core/strict_json.h"
#include "core/trim.h"

namespace tidelark::db {

namespace {

// Assigns the value of a typed read to `field`, or leaves the function with its error.
#define TL_READ(field, expr)                        \
    do {                                            \
        auto read_ = (expr);                        \
        if (!read_) return fail(read_.error());     \
        field = std::move(*read_);                  \
    } while (false)

// The error texts name the expected record, as the reader of other stored
// lists does; they are never shown to the user.
Error chapter_error(std::string_view what) { return Error::json(fmt::format("{} (struct Chapter)", what)); }

// The JSON parser holds 5 as unsigned and -5 as signed, so both kinds need a branch. A number such
// as 1.5 is neither and is refused.
Result<std::int64_t> chapter_start(const nlohmann::json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Checked before the cast: 9223372036854775807 still fits, while 9223372036854775808 would
        // turn negative and is refused instead.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
        return fail(chapter_error("start_ms außerhalb des Wertebereichs"));
    }
    return fail(chapter_error("start_ms ist keine ganze Zahl"));
}

// JSON null gives an absent value, the same as a key that is left out; a value of another type is
// an error that carries `name`.
Result<std::optional<std::string>> optional_string(const nlohmann::json& v, std::string_view name) {
    if (v.is_null()) return std::optional<std::string>{};
    if (!v.is_string()) return fail(chapter_error(fmt::format("{} ist kein Text", name)));
    return std::optional<std::string>{v.get<std::string>()};
}

// Accepts two spellings of a chapter: an object with named members, or an array with the values in
// the order start, title, url, image_url. {"start_ms":0,"title":"Intro"} and [0,"Intro"] give the
// same chapter. Keys of an object that are not handled below are skipped.
Result<Chapter> chapter_from_json(const nlohmann::json& element) {
    Chapter c;
    if (element.is_object()) {
        bool has_start = false;
        bool has_title = false;
        for (const auto& [key, value] : element.items()) {
            if (key == "start_ms") {
                TL_READ(c.start_ms, chapter_start(value));
                has_start = true;
            } else if (key == "title") {
                if (!value.is_string()) return fail(chapter_error("title ist kein Text"));
                c.title = value.get<std::string>();
                has_title = true;
            } else if (key == "url") {
                TL_READ(c.url, optional_string(value, "url"));
            } else if (key == "image_url") {
                TL_READ(c.image_url, optional_string(value, "image_url"));
            }
        }
        // The flags are needed because the values cannot tell: 0 is a valid start and an empty
        // title is allowed.
        if (!has_start) return fail(chapter_error("start_ms fehlt"));
        if (!has_title) return fail(chapter_error("title fehlt"));
        return c;
    }
    if (element.is_array()) {
        // Start and title are required, the two addresses may be left off from the end; [0] and a
        // list of five values are both refused.
        if (element.size() < 2 || element.size() > 4) return fail(chapter_error("falsche Anzahl von Werten"));
        TL_READ(c.start_ms, chapter_start(element[0]));
        if (!element[1].is_string()) return fail(chapter_error("title ist kein Text"));
        c.title = element[1].get<std::string>();
        // The macro expands to a single do-while statement, so it can follow an `if` without
        // braces.
        if (element.size() > 2) TL_READ(c.url, optional_string(element[2], "url"));
        if (element.size() > 3) TL_READ(c.image_url, optional_string(element[3], "image_url"));
        return c;
    }
    return fail(chapter_error("ungültiger Typ"));
}

}  // namespace

// One bad element fails the whole text, so a caller never gets part of a chapter list. An empty
// JSON array is valid and gives an empty list.
Result<std::vector<Chapter>> parse_chapters(std::string_view text) {
    auto parsed = strict_json::parse(text);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_array()) return fail(Error::json("ungültiger Typ: erwartet eine Liste von struct Chapter"));
    std::vector<Chapter> chapters;
    chapters.reserve(parsed->size());
    for (const auto& element : *parsed) {
        auto c = chapter_from_json(element);
        if (!c) return fail(c.error());
        chapters.push_back(std::move(*c));
    }
    return chapters;
}

// An empty list gives no text at all rather than "[]". One chapter at 0 named Intro gives
// [{"start_ms":0,"title":"Intro"}].
Result<std::optional<std::string>> chapters_json(const std::vector<Chapter>& chapters) {
    if (chapters.empty()) return std::optional<std::string>{};
    // Written by hand: a refresh writes this for every new episode, and the
    // JSON library's objects cost an allocation per member. Text that is not
    // UTF-8 is refused with the JSON library's own error for it.
    std::string out = "[";
    // `key` brings its own comma, quotes and colon; the quotes around the value and its escapes
    // are left to append_utf8. After a failure `out` may hold half a member, which does no harm
    // because the callers below return at once and drop it.
    const auto text = [&out](std::string_view key, std::string_view value) -> Result<void> {
        out += key;
        if (json_string::append_utf8(out, value)) return {};
        try {
            (void)nlohmann::json(std::string(value)).dump();
        } catch (const nlohmann::json::exception& e) {
            return fail(Error::json(e.what()));
        }
        // Reached only if the JSON library accepts what append_utf8 refused; the text still ends
        // in an error and is not written.
        return fail(Error::json("text is not UTF-8"));
    };
    for (const auto& c : chapters) {
        // `out` starts as "[", so a length above 1 means that a chapter is already in it and a
        // comma is due.
        if (out.size() > 1) out += ',';
        out += "{\"start_ms\":";
        out += std::to_string(c.start_ms);
        if (auto r = text(",\"title\":", c.title); !r) return fail(r.error());
        // An absent address leaves its key out instead of writing null; parse_chapters reads both
        // as absent.
        if (c.url) {
            if (auto r = text(",\"url\":", *c.url); !r) return fail(r.error());
        }
        if (c.image_url) {
            if (auto r = text(",\"image_url\":", *c.image_url); !r) return fail(r.error());
        }
        out += '}';
    }
    out += ']';
    return std::optional<std::string>{std::move(out)};
}

// Never reports an error: NULL, blank text, broken JSON and JSON that is not a list all give no
// categories, so they cannot make a podcast unreadable.
std::vector<std::string> parse_categories(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string_view rest = trim_white_space(*text);
    if (rest.empty()) return {};
    auto parsed = strict_json::parse(rest);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<std::string> names;
    names.reserve(parsed->size());
    for (const auto& element : *parsed) {
        // One element that is not text drops the whole list: ["News",1] gives nothing, not just
        // News.
        if (!element.is_string()) return {};
        names.push_back(element.get<std::string>());
    }
    return names;
}

// Used for the full podcast row as well as for podcast_prefs, so both statements must select every
// column named here.
Result<PodcastPreferences> preferences_from_row(const Statement& row) {
    PodcastPreferences p;
    // NULL stays absent here; unlike the other preferences, speed gets no default value.
    TL_READ(p.speed, row.get_opt_f64("speed"));

    std::optional<std::string> word;
    TL_READ(word, row.get_opt_text("new_episode_target"));
    // NULL takes the default here, while a stored word, even an unknown one, is left to `parse`.
    p.new_episode_target = word ? NewEpisodeTarget::parse(*word) : NewEpisodeTarget(NewEpisodeTarget::Inbox);
    // `word` can be reused because each read overwrites it, also with an absent value; nothing
    // from the column before is left.
    TL_READ(word, row.get_opt_text("auto_download"));
    p.auto_download = word ? AutoDownload::parse(*word) : AutoDownload(AutoDownload::NewEpisode);

    std::optional<std::int64_t> ms;
    TL_READ(ms, row.get_opt_i64("intro_skip_ms"));
    p.intro_skip_ms = ms.value_or(0);
    TL_READ(ms, row.get_opt_i64("outro_skip_ms"));
    p.outro_skip_ms = ms.value_or(0);

    TL_READ(word, row.get_opt_text("download_retention"));
    p.download_retention = word ? DownloadRetention::parse(*word) : DownloadRetention(DownloadRetention::Last3);

    std::optional<std::int64_t> notify;
    TL_READ(notify, row.get_opt_i64("notify_new_episodes"));
    // Only a stored 0 turns notifications off; NULL and other numbers such as 2 leave them on.
    p.notify_new_episodes = !(notify && *notify == 0);
    return p;
}

// Rewrites EPISODE_COLUMNS name by name. With the alias "e", the names "id, title" become "e.id,
// e.title". The list is split at each comma, so its entries must be plain column names; an
// expression with a comma inside would be cut in two.
std::string episode_columns(bool with_description, std::string_view alias) {
    std::string out;
    std::string_view rest = EPISODE_COLUMNS;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        auto name = rest.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        if (!out.empty()) out += ", ";
        if (name == "description" && !with_description) {
            // Keeps the column under its name, so that episode_from_row still finds it and reads
            // it as absent, without the text being loaded. NULL belongs to no table and takes no
            // alias.
            out += "NULL AS description";
        } else {
            if (!alias.empty()) {
                out += alias;
                out += '.';
            }
            out += name;
        }
        // The last name has no comma after it. Without this case npos + 1 would wrap to 0, `rest`
        // would stay the same and the loop would never end.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return out;
}

// Columns read through an optional getter may be NULL; for the others NULL is an error, as the
// test with an empty duration shows. The columns are found by name, so their order in the SELECT
// does not matter.
Result<Episode> episode_from_row(const Statement& row) {
    Episode e;
    std::optional<std::string> chapters_text;
    TL_READ(chapters_text, row.get_opt_text("chapters_json"));
    if (chapters_text) {
        auto chapters = parse_chapters(*chapters_text);
        // Chapters that do not parse are dropped and the episode is still returned. Only a failed
        // read of the column itself, above, fails the episode.
        if (chapters) e.chapters = std::move(*chapters);
    }
    TL_READ(e.id, row.get_i64("id"));
    TL_READ(e.podcast_id, row.get_i64("podcast_id"));
    TL_READ(e.title, row.get_text("title"));
    TL_READ(e.audio_url, row.get_text("audio_url"));
    TL_READ(e.description, row.get_opt_text("description"));
    TL_READ(e.published, row.get_opt_text("published"));
    TL_READ(e.duration, row.get_i64("duration"));
    TL_READ(e.last_position, row.get_i64("last_position"));
    TL_READ(e.play_count, row.get_i64("play_count"));
    TL_READ(e.last_played, row.get_opt_text("last_played"));
    TL_READ(e.is_favorite, row.get_bool("is_favorite"));
    TL_READ(e.is_played, row.get_bool("is_played"));
    TL_READ(e.downloaded, row.get_bool("downloaded"));
    TL_READ(e.download_path, row.get_opt_text("download_path"));
    TL_READ(e.download_manual, row.get_bool("download_manual"));
    TL_READ(e.downloaded_at, row.get_opt_i64("downloaded_at"));
    TL_READ(e.auto_download_pending, row.get_bool("auto_download_pending"));
    TL_READ(e.guid, row.get_opt_text("guid"));
    TL_READ(e.in_inbox, row.get_bool("in_inbox"));
    TL_READ(e.image_url, row.get_opt_text("image_url"));
    TL_READ(e.transcript_url, row.get_opt_text("transcript_url"));
    TL_READ(e.chapters_url, row.get_opt_text("chapters_url"));
    TL_READ(e.chapters_checked_at, row.get_opt_i64("chapters_checked_at"));
    TL_READ(e.server_episode_id, row.get_opt_text("server_episode_id"));
    return e;
}

// Reads a smaller set of columns than episode_from_row, so its statement can leave out the
// description, the chapters and the addresses. A NULL in a required column is an error here too.
Result<EpisodeRowFields> episode_row_fields_from_row(const Statement& row) {
    EpisodeRowFields f;
    TL_READ(f.id, row.get_i64("id"));
    TL_READ(f.podcast_id, row.get_i64("podcast_id"));
    TL_READ(f.title, row.get_text("title"));
    TL_READ(f.published, row.get_opt_text("published"));
    TL_READ(f.duration, row.get_i64("duration"));
    TL_READ(f.last_position, row.get_i64("last_position"));
    TL_READ(f.play_count, row.get_i64("play_count"));
    TL_READ(f.is_favorite, row.get_bool("is_favorite"));
    TL_READ(f.is_played, row.get_bool("is_played"));
    TL_READ(f.downloaded, row.get_bool("downloaded"));
    return f;
}

// Does not fill `episodes`; the list stays empty.
Result<Podcast> podcast_from_row(const Statement& row) {
    Podcast p;
    TL_READ(p.id, row.get_i64("id"));
    TL_READ(p.title, row.get_text("title"));
    TL_READ(p.feed_url, row.get_text("feed_url"));
    TL_READ(p.description, row.get_opt_text("description"));
    TL_READ(p.image_url, row.get_opt_text("image_url"));
    TL_READ(p.last_updated, row.get_opt_text("last_updated"));
    TL_READ(p.subscribed, row.get_bool("subscribed"));
    // A bad preference fails the whole podcast: a speed stored as 'fast' makes the row unreadable,
    // and with it a list that contains it.
    TL_READ(p.preferences, preferences_from_row(row));
    TL_READ(p.server_feed_id, row.get_opt_text("server_feed_id"));
    std::optional<std::string> categories;
    TL_READ(categories, row.get_opt_text("categories"));
    p.categories = parse_categories(categories);
    return p;
}

std::string feed_url_key(std::string_view feed_url) {
    std::string_view t = trim_white_space(feed_url);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    std::string key(t);
    for (char& c : key) {
        // Changes only ASCII letters and does not depend on the locale; bytes of other UTF-8
        // characters stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (auto at = key.find("http://"); at != std::string::npos) key.replace(at, 7, "https://");
    return key;
}

std::vector<DirectoryFeed> drop_known_feeds(std::vector<DirectoryFeed> results,
                                            const std::vector<std::string>& known_feed_urls) {
    std::unordered_set<std::string> known;
    known.reserve(known_feed_urls.size());
    for (const auto& url : known_feed_urls) known.insert(feed_url_key(url));
    std::vector<DirectoryFeed> kept;
    kept.reserve(results.size());
    for (auto& r : results) {
        // The key is taken before the move, while `r` still holds its address.
        if (!known.contains(feed_url_key(r.feed_url))) kept.push_back(std::move(r));
    }
    return kept;
}

#undef TL_READ

}  // namespace tidelark::db
