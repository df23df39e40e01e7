/*
 * Writes and reads the analysis row of an episode, and the check times and chapters kept on the
 * episode row itself. Every database function prepares its own statement, binds, steps and passes
 * on the first error, so no state is held between calls. Silences travel as JSON text:
 * silences_json writes it for store_episode_analysis, and parse_silences reads it back for
 * episode_analysis.
 */
#include "core/db/analysis.h"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/db/rows.h"
#include "core/strict_json.h"

namespace tidelark::db {
namespace {

std::int64_t unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs > 0 ? static_cast<std::int64_t>(secs) : 0;
}

// NaN cannot be stored in a NOT NULL REAL column (SQLite binds it as NULL).
double storable(float value) {
    if (std::isnan(value)) return -std::numeric_limits<double>::infinity();
    // Widening a float to double is exact, so the cast back in episode_analysis gives the value
    // that was measured.
    return static_cast<double>(value);
}

// Refuses rather than converts: -1 is held as a signed number and 1.0 as a float, so both give
// nullopt.
std::optional<std::uint64_t> unsigned_number(const nlohmann::json& v) {
    if (!v.is_number_unsigned()) return std::nullopt;
    return v.get<std::uint64_t>();
}

std::optional<Silence> silence_from_json(const nlohmann::json& element) {
    if (element.is_array()) {
        // Exactly two numbers: [1,2] is a silence, [1,2,3] is not.
        if (element.size() != 2) return std::nullopt;
        auto start = unsigned_number(element[0]);
        auto end = unsigned_number(element[1]);
        if (!start || !end) return std::nullopt;
        return Silence{*start, *end};
    }
    if (!element.is_object()) return std::nullopt;
    // The strict reader has already refused a key named twice.
    auto start = element.find("start_ms");
    auto end = element.find("end_ms");
    // Both keys must be present; further keys are ignored. The order of start and end is not
    // checked.
    if (start == element.end() || end == element.end()) return std::nullopt;
    auto s = unsigned_number(*start);
    auto e = unsigned_number(*end);
    if (!s || !e) return std::nullopt;
    return Silence{*s, *e};
}

// Binds first to ?1 and second to ?2. An id that matches no row still succeeds, because run() does
// not look at the number of changed rows.
Result<void> run_update(Db& db, const char* sql, std::int64_t first, std::int64_t second) {
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(first, second);
    return stmt->run();
}

}  // namespace

std::string silences_json(const std::vector<Silence>& silences) {
    std::string out = "[";
    for (std::size_t i = 0; i < silences.size(); ++i) {
        if (i > 0) out += ',';
        // Doubled braces are fmt's escape for literal ones: {1000, 3000} becomes
        // {"start_ms":1000,"end_ms":3000}.
        out += fmt::format("{{\"start_ms\":{},\"end_ms\":{}}}", silences[i].start_ms, silences[i].end_ms);
    }
    out += ']';
    return out;
}

std::vector<Silence> parse_silences(std::string_view text) {
    auto parsed = strict_json::parse(text);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<Silence> list;
    list.reserve(parsed->size());
    for (const auto& element : *parsed) {
        auto silence = silence_from_json(element);
        // One bad element discards the silences already collected, so a caller never works with
        // part of a list.
        if (!silence) return {};
        list.push_back(*silence);
    }
    return list;
}

Result<void> store_episode_analysis(Db& db, std::int64_t episode_id, const EpisodeAnalysis& analysis) {
    static constexpr const char* SQL =
        "INSERT INTO episode_analysis (episode_id, loudness_lufs, peak_dbtp, silences, measured_at, "
        "analysis_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(episode_id) DO UPDATE SET "
        "loudness_lufs = excluded.loudness_lufs, peak_dbtp = excluded.peak_dbtp, silences = excluded.silences, "
        "measured_at = excluded.measured_at, analysis_version = excluded.analysis_version";
    auto stmt = db.prepare_uncached(SQL);
    if (!stmt) return fail(stmt.error());
    // The arguments stand in the order of ?1 to ?6 in the SQL; a new column has to be added in
    // both places and in the DO UPDATE list.
    stmt->bind_all(episode_id, storable(analysis.loudness_lufs), storable(analysis.peak_dbtp),
                   silences_json(analysis.silences), unix_now(), ANALYSIS_VERSION);
    return stmt->run();
}

Result<std::optional<EpisodeAnalysis>> episode_analysis(Db& db, std::int64_t episode_id) {
    auto stmt = db.prepare_uncached("SELECT loudness_lufs, peak_dbtp, silences FROM episode_analysis\n"
                                    "WHERE episode_id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(episode_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // No row is a success with an empty optional, distinct from a failed step.
    if (!*row) return std::optional<EpisodeAnalysis>{};
    auto loudness = stmt->get_f64(0);
    if (!loudness) return fail(loudness.error());
    auto peak = stmt->get_f64(1);
    if (!peak) return fail(peak.error());
    // A NULL, a non-text value or invalid UTF-8 fails the whole read here; only text that is not a
    // proper list is softened to an empty one by parse_silences.
    auto silences = stmt->get_text(2);
    if (!silences) return fail(silences.error());
    EpisodeAnalysis analysis;
    analysis.loudness_lufs = static_cast<float>(*loudness);
    analysis.peak_dbtp = static_cast<float>(*peak);
    analysis.silences = parse_silences(*silences);
    return std::optional<EpisodeAnalysis>{std::move(analysis)};
}

Result<bool> has_current_analysis(Db& db, std::int64_t episode_id) {
    auto stmt = db.prepare_uncached("SELECT 1 FROM episode_analysis WHERE episode_id = ?1 AND analysis_version = ?2");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(episode_id, ANALYSIS_VERSION);
    // The query yields a row only when id and version both match, so whether step() found a row is
    // already the answer.
    return stmt->step();
}

Result<void> set_chapters_checked_at(Db& db, std::int64_t episode_id) {
    // The time goes first and the id second, as in the SQL; both are 64-bit integers, so the
    // compiler would not notice a swap.
    return run_update(db, "UPDATE episodes SET chapters_checked_at = ?1 WHERE id = ?2", unix_now(), episode_id);
}

Result<void> store_chapters(Db& db, std::int64_t episode_id, const std::vector<Chapter>& chapters) {
    // Serialized before the database is touched, so chapters that cannot be written as JSON leave
    // the row unchanged.
    auto text = chapters_json(chapters);
    if (!text) return fail(text.error());
    auto stmt = db.prepare_uncached(
        "UPDATE episodes SET chapters_json = ?1, chapters_checked_at = ?2, updated_at = CURRENT_TIMESTAMP "
        "WHERE id = ?3");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(*text, unix_now(), episode_id);
    return stmt->run();
}

Result<void> set_artwork_checked_at(Db& db, std::int64_t episode_id) {
    return run_update(db, "UPDATE episodes SET artwork_checked_at = ?1 WHERE id = ?2", unix_now(), episode_id);
}

Result<bool> artwork_checked(Db& db, std::int64_t episode_id) {
    auto stmt = db.prepare_uncached("SELECT artwork_checked_at FROM episodes WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(episode_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // The row test comes first, since a column may only be read while the statement stands on a
    // row.
    return *row && !stmt->is_null(0);
}

}  // namespace tidelark::db
