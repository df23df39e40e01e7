#pragma once
// What the library learns about an episode's audio besides its feed data: the
// stored loudness analysis, and when chapters and embedded artwork were last
// looked for. Statements are prepared on each call, outside the statement cache.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/loudness/analysis.h"
#include "core/records.h"

namespace tidelark::db {

// The version every stored analysis carries; an analysis of another version
// is still used but measured again.
inline constexpr std::int64_t ANALYSIS_VERSION = 1;

// Stores (or replaces) the analysis of an episode with the current time and
// version. A NaN loudness or peak is stored as minus infinity: SQLite would
// turn NaN into NULL, which the column refuses, and the measurement would then
// be repeated forever; any non-finite value means "no gain" to the effects rule.
Result<void> store_episode_analysis(Db& db, std::int64_t episode_id, const EpisodeAnalysis& analysis);
// The stored analysis whatever its version; absent when there is none. A
// silence list that cannot be read comes back empty.
Result<std::optional<EpisodeAnalysis>> episode_analysis(Db& db, std::int64_t episode_id);
// Whether an analysis of ANALYSIS_VERSION is stored.
Result<bool> has_current_analysis(Db& db, std::int64_t episode_id);

// Marks the chapters as looked for now (updated_at untouched).
Result<void> set_chapters_checked_at(Db& db, std::int64_t episode_id);
// Stores chapters found later, with the check time; updated_at is set.
Result<void> store_chapters(Db& db, std::int64_t episode_id, const std::vector<Chapter>& chapters);
// Marks the embedded artwork as looked for now (updated_at untouched).
Result<void> set_artwork_checked_at(Db& db, std::int64_t episode_id);
// Whether the artwork was ever looked for; false for an unknown episode.
Result<bool> artwork_checked(Db& db, std::int64_t episode_id);

// The `silences` column text: compact JSON objects {"start_ms":..,"end_ms":..}.
std::string silences_json(const std::vector<Silence>& silences);
// Reads a stored silence list leniently (objects with both keys in any order,
// or two-number arrays); anything else is the empty list.
std::vector<Silence> parse_silences(std::string_view text);

}  // namespace tidelark::db
