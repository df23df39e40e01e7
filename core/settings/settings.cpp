/*
 * Gives typed access to settings kept as text under string keys in the database. A reader turns
 * absent or unusable text into a default and, for several numbers, clamps the range, so the errors
 * it passes on are those of the database. Most numeric writers apply the same limits before
 * storing. `refresh_due` and `sync_due` weigh an interval against the last success and the last
 * attempt, so they depend on the caller recording both through the setters. No value is cached
 * here: a change shows at the next read.
 */
#include "core/settings/settings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/db/setting.h"
#include "core/paths.h"
#include "core/strict_json.h"
#include "core/trim.h"
#include "feed/strings.h"

namespace tidelark::settings {

namespace {

// Works on any `char`: `std::isdigit` is undefined for negative values, which the bytes of
// non-ASCII text can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The integer stored under `key`, absent when unset or not an integer.
Result<std::optional<std::int64_t>> read_integer(db::Db& db, std::string_view key) {
    auto text = db::setting(db, key);
    if (!text) return fail(text.error());
    if (!*text) return std::optional<std::int64_t>{};
    return parse_integer(**text);
}

// Zero covers three cases: unset, not an integer, and negative, so a stored "-5" reads as 0.
Result<std::int64_t> non_negative_or_zero(db::Db& db, std::string_view key) {
    auto v = read_integer(db, key);
    if (!v) return fail(v.error());
    return std::max<std::int64_t>(v->value_or(0), 0);
}

Result<void> write_integer(db::Db& db, std::string_view key, std::int64_t value) {
    return db::write_setting(db, key, fmt::format("{}", value));
}

std::int64_t unix_now() {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives 0, the same value `int_or_zero` gives for a time never stored.
    return secs > 0 ? static_cast<std::int64_t>(secs) : 0;
}

// The due rule over an interval reader and two time keys.
Result<bool> due(db::Db& db, std::int64_t now, Result<std::int64_t> (*interval_of)(db::Db&),
                 Result<std::int64_t> (*last_success_of)(db::Db&), std::string_view attempt_key) {
    auto minutes = interval_of(db);
    if (!minutes) return fail(minutes.error());
    // Zero means switched off. Both interval readers passed in clamp at zero, so no negative value
    // arrives here.
    if (*minutes == 0) return false;
    // Saturating: an absurd stored interval must not overflow into "due at once".
    const std::int64_t interval = *minutes > INT64_MAX / 60 ? INT64_MAX : *minutes * 60;
    auto success = last_success_of(db);
    if (!success) return fail(success.error());
    // A success lying in the future, as after the clock was set back, is ignored; otherwise the
    // difference would be negative and block the run until the clock caught up. With 15 minutes
    // (900 s), a success at 9500 and now 10000, 500 s have passed and nothing is due.
    if (*success > 0 && *success <= now && now - *success < interval) return false;
    auto attempt = int_or_zero(db, attempt_key);
    if (!attempt) return fail(attempt.error());
    // No usable attempt on record: with the success already ruled out, the run is due.
    if (*attempt <= 0 || *attempt > now) return true;
    // Spaces out runs that keep failing. With an interval of 900 s, a success at 1000 and an
    // attempt at 9700, it is not due at 10000 (300 s) but is at 10600.
    return now - *attempt >= interval;
}

}  // namespace

// These words are the stored form and are also what `parse_queue_move_feedback` compares with;
// renaming one would make settings already stored fall back to `Both`. The return after the switch
// also catches a value outside the enumeration.
std::string_view word(QueueMoveFeedback value) {
    switch (value) {
        case QueueMoveFeedback::Off: return "off";
        case QueueMoveFeedback::Speech: return "speech";
        case QueueMoveFeedback::Haptic: return "haptic";
        case QueueMoveFeedback::Both: break;
    }
    return "both";
}

// The stored form again, compared letter by letter in `download_delete_policy`; an unlisted value
// gives the word of that reader's default.
std::string_view word(DownloadDeletePolicy value) {
    switch (value) {
        case DownloadDeletePolicy::Never: return "never";
        case DownloadDeletePolicy::AfterSevenDays: return "after_7_days";
        case DownloadDeletePolicy::Manual: return "manual";
        case DownloadDeletePolicy::AfterPlayed: break;
    }
    return "after_played";
}

// ---- Text forms ----

std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // The empty test is needed because `all_of` is true for an empty range, so a lone "+" would
    // pass. It also guarantees that `text.front()` below exists. A second sign, as in "+-5", fails
    // as a non-digit.
    if (body.empty() || !std::all_of(body.begin(), body.end(), is_digit)) return std::nullopt;
    // from_chars reads a leading "-" itself but no "+".
    std::string_view number = text.front() == '+' ? text.substr(1) : text;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;  // overflow
    return value;
}

// Checks the whole form by hand before converting, because `strtod` alone would also take leading
// white space, hexadecimal such as "0x10", and a number followed by other text.
std::optional<double> parse_float(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // Infinity and NaN are valid results here, so a caller has to deal with them; `speed` does so
    // through `snap_speed`.
    if (feed::iequals_ascii(rest, "inf") || feed::iequals_ascii(rest, "infinity")) {
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    if (feed::iequals_ascii(rest, "nan")) return negative ? -std::nan("") : std::nan("");
    // Digits, an optional point with digits, at least one digit in all, then
    // an optional exponent with at least one digit.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++mantissa_digits;
    }
    // The count runs across both sides of the point: "1." and ".5" pass, while "." and "e5" end
    // here.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < rest.size() && is_digit(rest[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != rest.size()) return std::nullopt;
    // strtod in the "C" locale: independent of the user's decimal separator,
    // and it reads an overflow as infinity and an underflow as (almost) zero.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    // `strtod_l` needs a terminating null, which a `string_view` does not promise. The copy
    // includes the sign, so `negative` is not applied again.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Forgiving about case and surrounding white space: " Speech " gives `Speech`.
std::optional<QueueMoveFeedback> parse_queue_move_feedback(std::string_view text) {
    std::string_view t = trim_white_space(text);
    for (auto v : {QueueMoveFeedback::Off, QueueMoveFeedback::Speech, QueueMoveFeedback::Haptic,
                   QueueMoveFeedback::Both}) {
        if (feed::iequals_ascii(t, word(v))) return v;
    }
    return std::nullopt;
}

// ---- Speed ----

double snap_speed(double value) {
    // Comparisons with NaN are false, so the loop would leave the first step standing; non-finite
    // values get normal speed instead.
    if (!std::isfinite(value)) return 1.0;
    double best = SPEED_STEPS[0];
    for (std::size_t i = 1; i < SPEED_STEPS.size(); ++i) {
        // Strictly smaller, so of two equally near steps the one earlier in the array wins.
        if (std::fabs(SPEED_STEPS[i] - value) < std::fabs(best - value)) best = SPEED_STEPS[i];
    }
    return best;
}

// Takes any speed, not just a step: it is snapped first, and the index is that of the step found.
int speed_index(double value) {
    const double snapped = snap_speed(value);
    for (std::size_t i = 0; i < SPEED_STEPS.size(); ++i) {
        // 2^-52 is the gap between 1.0 and the next larger double; a value copied from the array
        // differs by 0.
        if (std::fabs(SPEED_STEPS[i] - snapped) < 0x1p-52) return static_cast<int>(i);
    }
    return 0;  // not reached: a snapped value is always a step
}

// fmt writes the shortest decimal that reads back as the same double, with a point in every
// locale, so `parse_float` recovers the exact step.
std::string speed_text(double value) { return fmt::format("{}", value); }

// ---- Readers ----

Result<int> volume(db::Db& db) {
    auto v = read_integer(db, "volume");
    if (!v) return fail(v.error());
    if (!*v) return 50;
    // Clamped in 64 bits before the cast: a stored 4294967297 gives 100, whereas cut to a 32-bit
    // int first it would become 1.
    return static_cast<int>(std::clamp<std::int64_t>(**v, 0, 100));
}

Result<double> speed(db::Db& db) {
    auto text = db::setting(db, "speed");
    if (!text) return fail(text.error());
    if (!*text) return 1.0;
    auto v = parse_float(**text);
    // Snapped on reading too, so text that did not come from `set_speed` still gives a step:
    // unreadable text and "inf" both end as 1.0.
    return v ? snap_speed(*v) : 1.0;
}

// Text that names no language is treated like an unset key: the choice is `System`, not an error.
Result<LanguageChoice> language_choice(db::Db& db) {
    auto text = db::setting(db, "language");
    if (!text) return fail(text.error());
    if (!*text) return LanguageChoice::System;
    auto lang = parse_language(**text);
    if (!lang) return LanguageChoice::System;
    return *lang == Language::English ? LanguageChoice::English : LanguageChoice::German;
}

// Does not ask which language the system uses: `System` comes out as German here, so a caller who
// must tell the two apart needs `language_choice`.
Result<Language> language_raw(db::Db& db) {
    auto choice = language_choice(db);
    if (!choice) return fail(choice.error());
    return *choice == LanguageChoice::English ? Language::English : Language::German;
}

Result<std::int64_t> episode_list_limit(db::Db& db) { return non_negative_or_zero(db, "episode_list_limit"); }

Result<QueueMoveFeedback> queue_move_feedback(db::Db& db) {
    auto text = db::setting(db, "queue_move_feedback");
    if (!text) return fail(text.error());
    if (!*text) return QueueMoveFeedback::Both;
    return parse_queue_move_feedback(**text).value_or(QueueMoveFeedback::Both);
}

Result<std::string> download_folder(db::Db& db) {
    auto text = db::setting(db, "download_folder");
    if (!text) return fail(text.error());
    // Blank text counts as unset, but any other text is returned as stored, with the white space
    // around it.
    if (*text && !trim_white_space(**text).empty()) return std::move(**text);
    return paths::default_download_dir().string();
}

Result<DownloadDeletePolicy> download_delete_policy(db::Db& db) {
    auto text = db::setting(db, "download_delete_policy");
    if (!text) return fail(text.error());
    if (*text) {
        for (auto v : {DownloadDeletePolicy::Never, DownloadDeletePolicy::AfterPlayed,
                       DownloadDeletePolicy::AfterSevenDays, DownloadDeletePolicy::Manual}) {
            // An exact match, unlike the queue feedback: "Never" with a capital falls through to
            // `AfterPlayed`.
            if (**text == word(v)) return v;
        }
    }
    return DownloadDeletePolicy::AfterPlayed;
}

Result<std::optional<std::int64_t>> last_episode_id(db::Db& db) {
    auto v = read_integer(db, "last_episode_id");
    if (!v) return fail(v.error());
    // Zero and below mean no episode, which is how `set_last_episode_id` stores none.
    if (*v && **v > 0) return *v;
    return std::optional<std::int64_t>{};
}

// Not clamped: a negative or future time comes through as stored, and `due` sorts it out.
Result<std::int64_t> last_refresh_at(db::Db& db) { return int_or_zero(db, "last_refresh_at"); }
Result<std::int64_t> last_sync_at(db::Db& db) { return int_or_zero(db, "last_sync_at"); }
Result<std::int64_t> auto_refresh_minutes(db::Db& db) { return non_negative_or_zero(db, "auto_refresh_minutes"); }

Result<std::int64_t> auto_sync_minutes(db::Db& db) {
    auto v = read_integer(db, "auto_sync_minutes");
    if (!v) return fail(v.error());
    // A stored 0 is a choice and keeps sync off even with an account linked. Text that is no
    // integer counts as never chosen and takes the path below.
    if (*v) return std::max<std::int64_t>(**v, 0);
    // Never chosen: sync every 15 minutes once an account is linked.
    auto account = db::setting(db, "server_account_id");
    if (!account) return fail(account.error());
    return (*account && !trim_white_space(**account).empty()) ? 15 : 0;
}

// Lets negative values through, unlike `non_negative_or_zero`.
Result<std::int64_t> int_or_zero(db::Db& db, std::string_view key) {
    auto v = read_integer(db, key);
    if (!v) return fail(v.error());
    return v->value_or(0);
}

// For switches that are off by default: unset, "TRUE" and "1" all read as off.
Result<bool> on_only_when_true(db::Db& db, std::string_view key) {
    auto text = db::setting(db, key);
    if (!text) return fail(text.error());
    return *text && **text == "true";
}

// The mirror image, for switches that are on by default: anything but the exact word "false" reads
// as on.
Result<bool> off_only_when_false(db::Db& db, std::string_view key) {
    auto text = db::setting(db, key);
    if (!text) return fail(text.error());
    return !(*text && **text == "false");
}

Result<bool> skip_silence(db::Db& db) { return on_only_when_true(db, "skip_silence"); }
Result<bool> normalize_loudness(db::Db& db) { return on_only_when_true(db, "normalize_loudness"); }
Result<bool> notify_new_episodes(db::Db& db) { return off_only_when_false(db, "notify_new_episodes"); }
Result<bool> confirm_queue_delete(db::Db& db) { return off_only_when_false(db, "confirm_queue_delete"); }
Result<bool> keep_manual_downloads(db::Db& db) { return off_only_when_false(db, "keep_manual_downloads"); }
Result<bool> player_episode_nav(db::Db& db) { return off_only_when_false(db, "player_episode_nav"); }

namespace {

// One array of objects with string members "id" and "name" (others ignored,
// none twice); anything else is no valid list.
std::optional<std::vector<DirectoryCategory>> parse_category_list(std::string_view text) {
    auto parsed = strict_json::parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<DirectoryCategory> list;
    list.reserve(parsed->size());
    // A single bad element refuses the whole list, so a caller never gets part of it. An empty
    // array is valid and gives an empty list.
    for (const auto& element : *parsed) {
        if (!element.is_object()) return std::nullopt;
        auto id = element.find("id");
        auto name = element.find("name");
        // The end tests must stay in front: the type tests dereference the iterators.
        if (id == element.end() || name == element.end() || !id->is_string() || !name->is_string()) {
            return std::nullopt;
        }
        list.push_back({id->get<std::string>(), name->get<std::string>()});
    }
    return list;
}

}  // namespace

Result<std::optional<CachedCategories>> cached_categories(db::Db& db) {
    auto text = db::setting(db, "discover_categories");
    if (!text) return fail(text.error());
    if (!*text) return std::optional<CachedCategories>{};
    // A missing or unreadable time becomes 0, so the list is still returned but looks as old as
    // 1970.
    auto stored_at = int_or_zero(db, "discover_categories_at");
    if (!stored_at) return fail(stored_at.error());
    auto list = parse_category_list(**text);
    // An unreadable cache is reported as none stored, not as an error.
    if (!list) return std::optional<CachedCategories>{};
    return std::optional<CachedCategories>{CachedCategories{std::move(*list), *stored_at}};
}

// ---- Writers ----

Result<void> set_volume(db::Db& db, std::int64_t volume) {
    return write_integer(db, "volume", std::clamp<std::int64_t>(volume, 0, 100));
}

// Snapping comes before the text form, so NaN or infinity is stored as normal speed and never
// reaches the database.
Result<void> set_speed(db::Db& db, double speed) { return db::write_setting(db, "speed", speed_text(snap_speed(speed))); }

Result<void> set_language(db::Db& db, Language language) {
    return db::write_setting(db, "language", language == Language::English ? "en" : "de");
}

Result<void> clear_language(db::Db& db) { return db::write_setting(db, "language", ""); }

// Must write exactly these two words, since the switch readers compare with them letter by letter.
Result<void> set_bool(db::Db& db, std::string_view key, bool on) {
    return db::write_setting(db, key, on ? "true" : "false");
}

Result<void> set_skip_silence(db::Db& db, bool on) { return set_bool(db, "skip_silence", on); }
Result<void> set_normalize_loudness(db::Db& db, bool on) { return set_bool(db, "normalize_loudness", on); }
Result<void> set_notify_new_episodes(db::Db& db, bool on) { return set_bool(db, "notify_new_episodes", on); }
Result<void> set_confirm_queue_delete(db::Db& db, bool on) { return set_bool(db, "confirm_queue_delete", on); }
Result<void> set_keep_manual_downloads(db::Db& db, bool on) { return set_bool(db, "keep_manual_downloads", on); }

Result<void> set_episode_list_limit(db::Db& db, std::int64_t limit) {
    return write_integer(db, "episode_list_limit", std::max<std::int64_t>(limit, 0));
}

// Zero switches automatic refresh off, as `due` then ends at once; a negative value is stored as
// zero.
Result<void> set_auto_refresh_minutes(db::Db& db, std::int64_t minutes) {
    return write_integer(db, "auto_refresh_minutes", std::max<std::int64_t>(minutes, 0));
}

// Storing anything, even 0, ends the default of `auto_sync_minutes` that depends on the linked
// account.
Result<void> set_auto_sync_minutes(db::Db& db, std::int64_t minutes) {
    return write_integer(db, "auto_sync_minutes", std::max<std::int64_t>(minutes, 0));
}

Result<void> set_queue_move_feedback(db::Db& db, QueueMoveFeedback value) {
    return db::write_setting(db, "queue_move_feedback", word(value));
}

Result<void> set_download_delete_policy(db::Db& db, DownloadDeletePolicy value) {
    return db::write_setting(db, "download_delete_policy", word(value));
}

// Stored without trimming or checking; a blank text makes `download_folder` return the default
// folder.
Result<void> set_download_folder(db::Db& db, std::string_view folder) {
    return db::write_setting(db, "download_folder", folder);
}

Result<void> set_last_episode_id(db::Db& db, std::optional<std::int64_t> episode_id) {
    return write_integer(db, "last_episode_id", episode_id && *episode_id > 0 ? *episode_id : 0);
}

// A success counts as an attempt too. These are two separate writes: if the second fails, the
// first is not undone here.
Result<void> set_refreshed(db::Db& db, std::int64_t now) {
    auto r = write_integer(db, "last_refresh_at", now);
    if (!r) return r;
    return write_integer(db, "last_refresh_attempt_at", now);
}

// Leaves the last success alone, so a refresh that fails afterwards does not pass for a good one.
Result<void> set_refresh_attempt(db::Db& db, std::int64_t now) {
    return write_integer(db, "last_refresh_attempt_at", now);
}

// Leaves the attempt time as it is, unlike `set_refreshed`. `due` looks at the success first, so a
// fresh one holds back the next sync by itself.
Result<void> set_synced(db::Db& db, std::int64_t now) { return write_integer(db, "last_sync_at", now); }

Result<void> set_sync_attempt(db::Db& db, std::int64_t now) {
    return write_integer(db, "last_sync_attempt_at", now);
}

Result<void> set_categories(db::Db& db, const std::vector<DirectoryCategory>& categories) {
    // An empty answer must not wipe a good cache.
    if (categories.empty()) return {};
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : categories) list.push_back(nlohmann::ordered_json{{"id", c.id}, {"name", c.name}});
    std::string text;
    try {
        // `dump` throws on text that is not valid UTF-8. Nothing has been written by then, so the
        // old cache stays whole.
        text = list.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(Error::json(e.what()));
    }
    // The list goes first: if writing the time then fails, the new list carries the older time and
    // seems staler than it is, not fresher.
    auto r = db::write_setting(db, "discover_categories", text);
    if (!r) return r;
    return write_integer(db, "discover_categories_at", unix_now());
}

// ---- Due rules ----

Result<bool> refresh_due(db::Db& db, std::int64_t now) {
    return due(db, now, auto_refresh_minutes, last_refresh_at, "last_refresh_attempt_at");
}

// With no interval chosen and no account linked the interval is 0, so sync is not due whatever the
// stored times say.
Result<bool> sync_due(db::Db& db, std::int64_t now) {
    return due(db, now, auto_sync_minutes, last_sync_at, "last_sync_attempt_at");
}

}  // namespace tidelark::settings
