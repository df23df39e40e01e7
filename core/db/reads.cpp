/*
 * Runs the single-row look-ups, the preference read and the podcast list. A look-up joins a shared
 * column list with a fixed tail, and one template prepares the statement, binds the values, steps
 * once and passes the row to a mapper. An error from prepare, step or mapper is handed on as the
 * error of the result. The list gives its statement to map_rows instead, and the preference read
 * turns an absent row into default preferences.
 */
#include "core/db/reads.h"

#include <string>
#include <utility>

#include "core/db/rows.h"

namespace tidelark::db {

namespace {

// Nothing is put between the two parts, so `rest` has to begin with a space.
std::string select(std::string_view columns, std::string_view rest) {
    std::string sql = "SELECT ";
    sql += columns;
    sql += rest;
    return sql;
}

// Steps once: no row gives absent, a row is mapped; further rows are not read.
template <class T, class Bind, class Map>
Result<std::optional<T>> read_one(Db& db, const std::string& sql, Bind bind, Map map) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    bind(*stmt);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<T>{};
    auto record = map(*stmt);
    if (!record) return fail(record.error());
    return std::optional<T>{std::move(*record)};
}

}  // namespace

Result<std::optional<Episode>> episode(Db& db, std::int64_t episode_id) {
    // Built on the first call and reused after that; the id goes in through ?1, so the text does
    // not depend on the call.
    static const std::string sql = select(EPISODE_COLUMNS, " FROM episodes WHERE id = ?1");
    return read_one<Episode>(
        db, sql, [&](Statement& s) { s.bind_all(episode_id); }, episode_from_row);
}

Result<std::optional<Episode>> episode_by_guid(Db& db, std::int64_t podcast_id, std::string_view guid) {
    static const std::string sql = select(EPISODE_COLUMNS, " FROM episodes WHERE podcast_id = ?1 AND guid = ?2");
    return read_one<Episode>(
        db, sql, [&](Statement& s) { s.bind_all(podcast_id, guid); }, episode_from_row);
}

Result<std::optional<Episode>> episode_by_audio_url(Db& db, std::int64_t podcast_id, std::string_view audio_url) {
    static const std::string sql =
        select(EPISODE_COLUMNS, " FROM episodes WHERE podcast_id = ?1 AND audio_url = ?2");
    return read_one<Episode>(
        db, sql, [&](Statement& s) { s.bind_all(podcast_id, audio_url); }, episode_from_row);
}

Result<std::optional<Podcast>> podcast_by_feed_url(Db& db, std::string_view feed_url) {
    static const std::string sql = select(PODCAST_COLUMNS, " FROM podcasts WHERE feed_url = ?1");
    return read_one<Podcast>(
        db, sql, [&](Statement& s) { s.bind_all(feed_url); }, podcast_from_row);
}

Result<std::vector<Podcast>> podcasts(Db& db, PodcastFilter filter) {
    static const std::string all = select(PODCAST_COLUMNS, " FROM podcasts  ORDER BY title COLLATE NOCASE");
    static const std::string subscribed =
        select(PODCAST_COLUMNS, " FROM podcasts WHERE subscribed = 1 ORDER BY title COLLATE NOCASE");
    auto stmt = db.prepare(filter == PodcastFilter::Subscribed ? subscribed : all);
    if (!stmt) return fail(stmt.error());
    return map_rows<Podcast>(*stmt, podcast_from_row);
}

Result<PodcastPreferences> podcast_prefs(Db& db, std::int64_t podcast_id) {
    // preferences_from_row asks for these columns by name, so a preference added there has to be
    // selected here too.
    constexpr const char* sql =
        "SELECT speed, new_episode_target, auto_download, intro_skip_ms, outro_skip_ms, download_retention, "
        "notify_new_episodes FROM podcasts WHERE id = ?1";
    auto prefs = read_one<PodcastPreferences>(
        db, sql, [&](Statement& s) { s.bind_all(podcast_id); }, preferences_from_row);
    if (!prefs) return fail(prefs.error());
    // Only a missing row takes this default; NULL columns in a row that exists get theirs in
    // preferences_from_row.
    return prefs->value_or(PodcastPreferences{});
}

}  // namespace tidelark::db
