#include "core/db/listings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/rows.h"
#include "core/log.h"
#include "core/trim.h"

namespace tidelark::db {

namespace {

const char* const LOG_TARGET = "tidelark_core::db";
constexpr std::string_view NEWEST_FIRST = "ORDER BY published IS NULL, published DESC";

std::string select_episodes(std::string_view rest, EpisodeDetail detail = EpisodeDetail::Full) {
    std::string sql = "SELECT ";
    sql += detail == EpisodeDetail::Full ? std::string(EPISODE_COLUMNS) : episode_columns_without_description();
    sql += rest;
    return sql;
}

// EPISODE_COLUMNS each written "e.<name>", for statements that join a second table.
std::string prefixed_columns(std::string_view alias) {
    std::string out;
    std::string_view rest = EPISODE_COLUMNS;
    while (!rest.empty()) {
        auto comma = rest.find(", ");
        auto name = rest.substr(0, comma);
        if (!out.empty()) out += ", ";
        out += alias;
        out += '.';
        out += name;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    return out;
}

Result<std::vector<Episode>> list_episodes(Db& db, const std::string& sql) {
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return fail(stmt.error());
    return map_rows<Episode>(*stmt, episode_from_row);
}

// Newest first by the published text (byte order, as SQLite compares TEXT),
// undated last; equal keys keep their order. Positions are sorted rather than
// the large records, which are moved once, and only when out of order.
void sort_newest_first(std::vector<Episode>& episodes) {
    auto before = [&](std::uint32_t x, std::uint32_t y) {
        const auto& a = episodes[x].published;
        const auto& b = episodes[y].published;
        if (a.has_value() != b.has_value()) return a.has_value();
        return a && *a > *b;
    };
    std::vector<std::uint32_t> order(episodes.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    if (std::is_sorted(order.begin(), order.end(), before)) return;
    std::stable_sort(order.begin(), order.end(), before);
    std::vector<Episode> sorted;
    sorted.reserve(episodes.size());
    for (auto i : order) sorted.push_back(std::move(episodes[i]));
    episodes = std::move(sorted);
}

const std::string& podcast_list_sql(bool subscribed) {
    static const std::string subscribed_sql =
        "SELECT " + std::string(PODCAST_COLUMNS) + " FROM podcasts WHERE subscribed = 1 ORDER BY title COLLATE NOCASE";
    static const std::string others_sql =
        "SELECT " + std::string(PODCAST_COLUMNS) + " FROM podcasts WHERE subscribed = 0 ORDER BY title COLLATE NOCASE";
    return subscribed ? subscribed_sql : others_sql;
}

Result<std::vector<Podcast>> podcast_list(Db& db, bool subscribed) {
    auto stmt = db.prepare_uncached(podcast_list_sql(subscribed));
    if (!stmt) return fail(stmt.error());
    return map_rows<Podcast>(*stmt, podcast_from_row);
}

// The subscribed (or the other) podcasts in title order, each with its
// episodes, read by one episode statement for all of them (instead of one per
// podcast) and sorted here: the result is that of a per-podcast "... WHERE
// podcast_id = ? ORDER BY published IS NULL, published DESC".
Result<std::vector<Podcast>> podcasts_with_episodes(Db& db, bool subscribed, EpisodeDetail detail) {
    auto podcasts = podcast_list(db, subscribed);
    if (!podcasts) return fail(podcasts.error());
    if (podcasts->empty()) return podcasts;

    std::unordered_map<std::int64_t, std::size_t> index;
    index.reserve(podcasts->size());
    for (std::size_t i = 0; i < podcasts->size(); ++i) index.emplace(*(*podcasts)[i].id, i);

    // Room for each list up front (a scan of the podcast index), so that no
    // list moves its records while it grows.
    {
        auto counts = db.prepare_uncached("SELECT podcast_id, COUNT(*) FROM episodes GROUP BY podcast_id");
        if (!counts) return fail(counts.error());
        for (;;) {
            auto row = counts->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            auto at = index.find(counts->column_int64(0));
            if (at == index.end()) continue;
            (*podcasts)[at->second].episodes.reserve(static_cast<std::size_t>(counts->column_int64(1)));
        }
    }

    static const std::string full_columns(EPISODE_COLUMNS);
    static const std::string lean_columns = episode_columns_without_description();
    std::string sql = "SELECT ";
    sql += detail == EpisodeDetail::Full ? full_columns : lean_columns;
    // The subscribed podcasts hold nearly every episode: one pass over the
    // table ("+" keeps SQLite from the podcast index) beats one index search
    // and one table seek per row. The few unsubscribed ones are searched by index.
    sql += subscribed ? " FROM episodes WHERE +podcast_id IN (SELECT id FROM podcasts WHERE subscribed = 1)"
                      : " FROM episodes WHERE podcast_id IN (SELECT id FROM podcasts WHERE subscribed = 0)";
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return fail(stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto episode = episode_from_row(*stmt);
        if (!episode) return fail(episode.error());
        auto at = index.find(*episode->podcast_id);
        if (at != index.end()) (*podcasts)[at->second].episodes.push_back(std::move(*episode));
    }
    for (auto& podcast : *podcasts) sort_newest_first(podcast.episodes);
    return podcasts;
}

// Decodes the UTF-8 character at `i`; its length, at least 1 (a stray byte
// counts as one character of its own).
std::size_t char_length(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    return std::min(n, s.size() - i);
}

bool is_white_space_at(std::string_view s, std::size_t i, std::size_t n) {
    return trim_white_space(s.substr(i, n)).empty();
}

}  // namespace

Result<std::vector<Episode>> episodes_of_podcast(Db& db, std::int64_t podcast_id) {
    static const std::string sql =
        select_episodes(std::string(" FROM episodes WHERE podcast_id = ?1 ") + std::string(NEWEST_FIRST));
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(podcast_id);
    return map_rows<Episode>(*stmt, episode_from_row);
}

Result<std::vector<Episode>> episodes_filtered(Db& db, EpisodeFilter filter, EpisodeDetail detail) {
    // Fixed texts only: nothing a caller passes reaches the statement.
    std::string_view condition;
    switch (filter) {
    case EpisodeFilter::All: condition = ""; break;
    case EpisodeFilter::Favorites: condition = "WHERE is_favorite = 1"; break;
    case EpisodeFilter::Unplayed: condition = "WHERE is_played = 0"; break;
    case EpisodeFilter::Played: condition = "WHERE is_played = 1"; break;
    case EpisodeFilter::Downloaded: condition = "WHERE downloaded = 1"; break;
    }
    std::string rest = " FROM episodes ";
    rest += condition;
    rest += ' ';
    rest += NEWEST_FIRST;
    return list_episodes(db, select_episodes(rest, detail));
}

namespace {

// The inbox's rows in its order, for both its readers: the same rows, in the
// same order, whatever columns they read.
std::string inbox_rest() {
    return std::string(" FROM episodes e WHERE in_inbox = 1 AND NOT EXISTS (SELECT 1 FROM queue q WHERE q.episode_id = e.id) ") +
           std::string(NEWEST_FIRST);
}

}  // namespace

Result<std::vector<Episode>> inbox(Db& db, EpisodeDetail detail) {
    static const std::string rest = inbox_rest();
    static const std::string full = select_episodes(rest);
    static const std::string lean = select_episodes(rest, EpisodeDetail::WithoutDescription);
    return list_episodes(db, detail == EpisodeDetail::Full ? full : lean);
}

Episode EpisodeRowFields::episode() const {
    Episode e;
    e.id = id;
    e.podcast_id = podcast_id;
    e.title = title;
    e.published = published;
    e.duration = duration;
    e.last_position = last_position;
    e.play_count = play_count;
    e.is_favorite = is_favorite;
    e.is_played = is_played;
    e.downloaded = downloaded;
    return e;
}

Result<std::vector<EpisodeRowFields>> inbox_rows(Db& db) {
    static const std::string sql =
        "SELECT id, podcast_id, title, published, duration, last_position, play_count, is_favorite, is_played, "
        "downloaded" +
        inbox_rest();
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return fail(stmt.error());
    return map_rows<EpisodeRowFields>(*stmt, episode_row_fields_from_row);
}

Result<std::vector<Podcast>> subscribed_podcasts_with_episodes(Db& db, EpisodeDetail detail) {
    return podcasts_with_episodes(db, true, detail);
}

Result<std::vector<Podcast>> unsubscribed_podcasts_with_episodes(Db& db, EpisodeDetail detail) {
    return podcasts_with_episodes(db, false, detail);
}

Result<std::vector<Podcast>> subscribed_podcasts(Db& db) { return podcast_list(db, true); }

Result<std::vector<Podcast>> unsubscribed_podcasts(Db& db) { return podcast_list(db, false); }

Result<std::vector<Episode>> listed_episodes_of_podcast(Db& db, std::int64_t podcast_id, EpisodeDetail detail) {
    // Read in storing order through the podcast index and sorted as the
    // listings of every podcast sort, so that equal dates keep their order.
    static const std::string full = select_episodes(" FROM episodes WHERE podcast_id = ?1 ORDER BY id");
    static const std::string lean =
        select_episodes(" FROM episodes WHERE podcast_id = ?1 ORDER BY id", EpisodeDetail::WithoutDescription);
    auto stmt = db.prepare(detail == EpisodeDetail::Full ? full : lean);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(podcast_id);
    auto episodes = map_rows<Episode>(*stmt, episode_from_row);
    if (!episodes) return fail(episodes.error());
    sort_newest_first(*episodes);
    return episodes;
}

Result<std::unordered_map<std::int64_t, EpisodeCounts>> episode_counts(Db& db) {
    // Each statement is answered by one index (podcast id, and each flag)
    // without a seek into the table; the rows are joined here by episode id.
    // Episode ids are handed out in order, so a table indexed by id joins
    // the 200,000 rows of a large library in a few milliseconds where a hash
    // map took a tenth of a second; ids spread too far for such a table are
    // joined through a hash map.
    std::unordered_map<std::int64_t, EpisodeCounts> counts;
    std::vector<std::pair<std::int64_t, EpisodeCounts*>> episodes;
    std::int64_t max_id = 0;
    {
        auto stmt = db.prepare_uncached("SELECT podcast_id, id FROM episodes");
        if (!stmt) return fail(stmt.error());
        std::optional<std::int64_t> last_podcast;
        EpisodeCounts* podcast = nullptr;
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            const std::int64_t podcast_id = stmt->column_int64(0);
            if (podcast == nullptr || last_podcast != podcast_id) {
                podcast = &counts[podcast_id];
                last_podcast = podcast_id;
            }
            ++podcast->all;
            const std::int64_t id = stmt->column_int64(1);
            episodes.emplace_back(id, podcast);
            max_id = std::max(max_id, id);
        }
    }
    constexpr std::int64_t DENSE_LIMIT = 16'000'000;  // 128 MB of pointers at most
    const bool dense = max_id < DENSE_LIMIT && max_id <= 8 * static_cast<std::int64_t>(episodes.size()) + 1'000'000;
    std::vector<EpisodeCounts*> by_id;
    std::unordered_map<std::int64_t, EpisodeCounts*> of_episode;
    if (dense) {
        by_id.assign(static_cast<std::size_t>(max_id) + 1, nullptr);
        for (const auto& [id, podcast] : episodes) {
            if (id >= 0) by_id[static_cast<std::size_t>(id)] = podcast;
        }
    } else {
        of_episode.reserve(episodes.size());
        for (const auto& [id, podcast] : episodes) of_episode.emplace(id, podcast);
    }
    std::vector<std::pair<std::int64_t, EpisodeCounts*>>().swap(episodes);
    const auto podcast_of = [&](std::int64_t id) -> EpisodeCounts* {
        if (dense) return id >= 0 && id <= max_id ? by_id[static_cast<std::size_t>(id)] : nullptr;
        const auto at = of_episode.find(id);
        return at != of_episode.end() ? at->second : nullptr;
    };
    struct Flag {
        const char* sql;
        std::int64_t EpisodeCounts::*count;
    };
    // Fixed texts only.
    static constexpr Flag flags[] = {
        {"SELECT id FROM episodes WHERE is_favorite <> 0", &EpisodeCounts::favorites},
        {"SELECT id FROM episodes WHERE is_played <> 0", &EpisodeCounts::played},
        {"SELECT id FROM episodes WHERE downloaded <> 0", &EpisodeCounts::downloaded},
    };
    for (const Flag& flag : flags) {
        auto stmt = db.prepare_uncached(flag.sql);
        if (!stmt) return fail(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            if (EpisodeCounts* podcast = podcast_of(stmt->column_int64(0))) ++(podcast->*flag.count);
        }
    }
    return counts;
}

Result<std::optional<std::int64_t>> podcast_of_episode(Db& db, std::int64_t episode_id) {
    auto stmt = db.prepare("SELECT podcast_id FROM episodes WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(episode_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    auto id = stmt->get_i64(0);
    if (!id) return fail(id.error());
    return std::optional<std::int64_t>{*id};
}

std::string fts_match_text(std::string_view trimmed_query) {
    std::string match;
    bool in_word = false;
    for (std::size_t i = 0; i < trimmed_query.size();) {
        const std::size_t n = char_length(trimmed_query, i);
        if (is_white_space_at(trimmed_query, i, n)) {
            if (in_word) match += "\"*";
            in_word = false;
        } else {
            if (!in_word) {
                if (!match.empty()) match += ' ';
                match += '"';
                in_word = true;
            }
            // Quotes are dropped, so that no word can end its term early; a
            // word made only of quotes gives the term `""*`.
            if (trimmed_query[i] != '"') match.append(trimmed_query.substr(i, n));
        }
        i += n;
    }
    if (in_word) match += "\"*";
    return match;
}

std::string like_pattern(std::string_view trimmed_query) {
    std::string pattern = "%";
    for (char c : trimmed_query) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

Result<std::vector<Episode>> search_episodes(Db& db, std::string_view query, std::int64_t limit) {
    const std::string_view trimmed = trim_white_space(query);
    if (trimmed.empty()) return std::vector<Episode>{};

    // The full-text table consumes "ORDER BY rank LIMIT": only the rows that
    // make the cut are read from `episodes`.
    static const std::string fts_sql = "SELECT " + prefixed_columns("e") +
                                       " FROM episodes e JOIN episodes_fts f ON f.rowid = e.id WHERE episodes_fts "
                                       "MATCH ?1 ORDER BY rank LIMIT ?2";
    auto ranked = [&]() -> Result<std::vector<Episode>> {
        auto stmt = db.prepare_uncached(fts_sql);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(fts_match_text(trimmed), limit);
        return map_rows<Episode>(*stmt, episode_from_row);
    }();
    if (ranked) return ranked;
    log::target(LOG_TARGET)->debug("FTS-Suche nicht möglich, nutze LIKE: {}", ranked.error().text);

    // The newest matches are chosen by id and date first, and only those rows
    // are read whole: sorting every match with its description takes twice
    // as long on a large library.
    static const std::string like_sql =
        select_episodes(" FROM episodes WHERE id IN (SELECT id FROM episodes WHERE title LIKE ?1 ESCAPE '\\' OR "
                        "description LIKE ?1 ESCAPE '\\' " +
                        std::string(NEWEST_FIRST) + " LIMIT ?2) " + std::string(NEWEST_FIRST));
    auto stmt = db.prepare_uncached(like_sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(like_pattern(trimmed), limit);
    return map_rows<Episode>(*stmt, episode_from_row);
}

Result<LibraryStatistics> statistics(Db& db) {
    constexpr const char* sql =
        "SELECT (SELECT COALESCE(SUM(duration), 0) FROM episodes WHERE is_played = 1), "
        "(SELECT COUNT(*) FROM podcasts WHERE subscribed = 1), "
        "(SELECT COUNT(*) FROM episodes), "
        "(SELECT COUNT(*) FROM episodes WHERE is_played = 1), "
        "(SELECT COUNT(*) FROM episodes WHERE is_favorite = 1)";
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    LibraryStatistics s;
    std::int64_t values[5] = {};
    for (int i = 0; i < 5; ++i) {
        auto v = stmt->get_i64(i);
        if (!v) return fail(v.error());
        values[i] = *v;
    }
    // std::round takes halves away from zero: 900,000 ms give 0.3 hours.
    s.hours_played = std::round(static_cast<double>(values[0]) / 3'600'000.0 * 10.0) / 10.0;
    s.subscribed_podcasts = values[1];
    s.episodes = values[2];
    s.played = values[3];
    s.favorites = values[4];
    return s;
}

}  // namespace tidelark::db
