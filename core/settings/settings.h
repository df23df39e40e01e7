#pragma once
// The settings store: one text row per key in the `settings` table. Each key
// has one typed reader, which falls back to the key's default when the row is
// missing or its text does not parse, and one writer, which normalises the
// value and stores its text form. Nothing is cached: every read goes to the
// database. A stored text that does not parse is never an error; a failing
// read or write of the database is.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/server/records.h"
#include "core/settings/language.h"

namespace tidelark::settings {

// The 17 playback speeds offered, index 0 to 16 (no 2.6 to 2.9).
inline constexpr std::array<double, 17> SPEED_STEPS = {1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8,
                                                       1.9, 2.0, 2.1, 2.2, 2.3, 2.4, 2.5, 3.0};

// The stored language choice: German "de", English "en", System "".
enum class LanguageChoice { German, English, System };
// Feedback when a queue entry is moved: "off", "speech", "haptic", "both".
enum class QueueMoveFeedback { Off, Speech, Haptic, Both };
// When downloaded files are deleted: "never", "after_played", "after_7_days", "manual".
enum class DownloadDeletePolicy { Never, AfterPlayed, AfterSevenDays, Manual };

std::string_view word(QueueMoveFeedback value);
std::string_view word(DownloadDeletePolicy value);

// ---- Text forms ----

// An optional "+" or "-" and one or more ASCII digits that fit a signed 64-bit
// integer; nothing else (no white space, no fraction).
std::optional<std::int64_t> parse_integer(std::string_view text);
// An ordinary floating-point literal (sign, fraction, exponent; "inf",
// "infinity" and "nan" in any letter case), no surrounding white space.
std::optional<double> parse_float(std::string_view text);
// The word, trimmed and with ASCII letters folded; none for an unknown word.
std::optional<QueueMoveFeedback> parse_queue_move_feedback(std::string_view text);

// ---- Speed ----

// The nearest entry of SPEED_STEPS (ties to the lower step); 1.0 for NaN and
// the infinities.
double snap_speed(double value);
// The index in SPEED_STEPS of the snapped value.
int speed_index(double value);
// The stored text of a speed: the shortest text that reads back the same ("1", "2.5").
std::string speed_text(double value);

// ---- Readers ----

Result<int> volume(db::Db& db);                                // 0..100; default 50
Result<double> speed(db::Db& db);                              // an entry of SPEED_STEPS; default 1.0
Result<LanguageChoice> language_choice(db::Db& db);            // default System
Result<Language> language_raw(db::Db& db);                     // English only when stored as English
Result<std::int64_t> episode_list_limit(db::Db& db);           // >= 0; 0 is no limit
Result<QueueMoveFeedback> queue_move_feedback(db::Db& db);     // default Both
Result<std::string> download_folder(db::Db& db);               // default folder while blank
Result<DownloadDeletePolicy> download_delete_policy(db::Db& db);  // default AfterPlayed
Result<std::optional<std::int64_t>> last_episode_id(db::Db& db);  // only ids > 0
Result<std::int64_t> last_refresh_at(db::Db& db);              // default 0
Result<std::int64_t> last_sync_at(db::Db& db);                 // default 0
Result<std::int64_t> auto_refresh_minutes(db::Db& db);         // >= 0; default 0
// >= 0; when unset or unparsable 15 while an account is linked, else 0.
Result<std::int64_t> auto_sync_minutes(db::Db& db);
// The key's integer; 0 when unset or not an integer.
Result<std::int64_t> int_or_zero(db::Db& db, std::string_view key);

// Boolean keys, each read by its fixed rule.
Result<bool> skip_silence(db::Db& db);           // on only when "true"
Result<bool> normalize_loudness(db::Db& db);     // on only when "true"
Result<bool> notify_new_episodes(db::Db& db);    // off only when "false"
Result<bool> confirm_queue_delete(db::Db& db);   // off only when "false"
Result<bool> keep_manual_downloads(db::Db& db);  // off only when "false"
Result<bool> player_episode_nav(db::Db& db);     // off only when "false"
// The two rules for any boolean key.
Result<bool> on_only_when_true(db::Db& db, std::string_view key);
Result<bool> off_only_when_false(db::Db& db, std::string_view key);

// The cached directory categories and the Unix seconds they were stored at;
// absent when none are stored or the stored text is not a valid list.
using CachedCategories = std::pair<std::vector<DirectoryCategory>, std::int64_t>;
Result<std::optional<CachedCategories>> cached_categories(db::Db& db);

// ---- Writers ----

Result<void> set_volume(db::Db& db, std::int64_t volume);  // clamped to 0..100
Result<void> set_speed(db::Db& db, double speed);          // snapped first
Result<void> set_language(db::Db& db, Language language);  // "de" or "en"
Result<void> clear_language(db::Db& db);                   // "" (System)
Result<void> set_skip_silence(db::Db& db, bool on);
Result<void> set_normalize_loudness(db::Db& db, bool on);
Result<void> set_notify_new_episodes(db::Db& db, bool on);
Result<void> set_confirm_queue_delete(db::Db& db, bool on);
Result<void> set_keep_manual_downloads(db::Db& db, bool on);
Result<void> set_bool(db::Db& db, std::string_view key, bool on);  // "true" or "false"
Result<void> set_episode_list_limit(db::Db& db, std::int64_t limit);       // negative stored as 0
Result<void> set_auto_refresh_minutes(db::Db& db, std::int64_t minutes);   // negative stored as 0
Result<void> set_auto_sync_minutes(db::Db& db, std::int64_t minutes);      // negative stored as 0
Result<void> set_queue_move_feedback(db::Db& db, QueueMoveFeedback value);
Result<void> set_download_delete_policy(db::Db& db, DownloadDeletePolicy value);
Result<void> set_download_folder(db::Db& db, std::string_view folder);  // stored unchanged
// The id when present and > 0, otherwise "0".
Result<void> set_last_episode_id(db::Db& db, std::optional<std::int64_t> episode_id);
// `last_refresh_at`, then `last_refresh_attempt_at`, both = now.
Result<void> set_refreshed(db::Db& db, std::int64_t now);
Result<void> set_refresh_attempt(db::Db& db, std::int64_t now);
// `last_sync_at` (a run that reached the server both ways), and
// `last_sync_attempt_at` (every start of a run).
Result<void> set_synced(db::Db& db, std::int64_t now);
Result<void> set_sync_attempt(db::Db& db, std::int64_t now);
// Stores the list and then the current time; an empty list stores nothing.
Result<void> set_categories(db::Db& db, const std::vector<DirectoryCategory>& categories);

// ---- Due rules ----

// Whether an automatic refresh (sync) is due at `now` (Unix seconds): never
// with an interval of 0; not while the last success lies less than the
// interval back; otherwise when the last attempt is unset, in the future or at
// least the interval back.
Result<bool> refresh_due(db::Db& db, std::int64_t now);
Result<bool> sync_due(db::Db& db, std::int64_t now);

}  // namespace tidelark::settings
