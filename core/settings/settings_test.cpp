/*
 * Drives the settings store through a database supplied by the fixture and checks it at the level
 * of stored text. Rows for the readers are planted as raw text, bypassing the typed writers, so
 * that they also meet texts no writer would produce; writers are checked the other way round, by
 * fetching the raw row after the call. Results of different types are turned into strings by the
 * `show` overloads, which lets one table hold readers of unlike types. Rows persist between the
 * cases of a test, so the table loops empty the settings table before each case. Later tests
 * combine several keys: the due rules, the effective language and the category cache, the last two
 * through the library layer.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "core/db/setting.h"
#include "core/library/library.h"
#include "core/library/settings.h"
#include "core/paths.h"
#include "testing/library_fixture.h"

using namespace tidelark;

namespace {

// Helpers that work on raw rows, below the typed readers and writers, so a mistake shared by a
// reader and its writer cannot cancel out.
class Settings : public tidelark::testing::LibraryTest {
protected:
    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
    // calling test is marked failed but runs on without the row.
    void store(std::string_view key, std::string_view value) { ASSERT_TRUE(db::write_setting(db(), key, value)); }
    // Removes rows of all keys, not just the one under test, because some readers look at a second
    // key such as `server_account_id`.
    void clear_all() { ASSERT_TRUE(db().execute_batch("DELETE FROM settings")); }
    // Absent means the key has no row, which is different from a row holding an empty text. The
    // outer result is dereferenced without a check, so the read itself has to succeed.
    std::optional<std::string> stored(std::string_view key) { return *db::setting(db(), key); }
};

template <class T>
std::string shown(const Result<T>& r);

std::string show(std::int64_t v) { return fmt::format("{}", v); }
// Needed beside the 64-bit overload: an int converts equally well to std::int64_t, bool and
// double, so without an exact match the call for `volume` would be ambiguous.
std::string show(int v) { return fmt::format("{}", v); }
std::string show(bool v) { return v ? "on" : "off"; }
// fmt writes the shortest text that reads back the same, so 1.0 shows as "1" and 2.5 as "2.5"; the
// expected speeds in the tables are written that way.
std::string show(double v) { return fmt::format("{}", v); }
// The quotes make leading and trailing blanks visible in a failure message and part of the
// comparison.
std::string show(const std::string& v) { return "'" + v + "'"; }
std::string show(const std::optional<std::int64_t>& v) { return v ? show(*v) : "absent"; }
std::string show(settings::LanguageChoice v) {
    // There is no default label, so a compiler can warn when an enumerator is added and not
    // handled here. System leaves the switch and takes the return below it.
    switch (v) {
        case settings::LanguageChoice::German: return "German";
        case settings::LanguageChoice::English: return "English";
        case settings::LanguageChoice::System: break;
    }
    return "System";
}
std::string show(Language v) { return v == Language::English ? "English" : "German"; }
std::string show(settings::QueueMoveFeedback v) { return std::string(settings::word(v)); }
std::string show(settings::DownloadDeletePolicy v) { return std::string(settings::word(v)); }
// Gives "@time" followed by " id=name" for each category in list order, so one string checks the
// time, the contents and the order: "@0 1=News" is a single category with time 0.
std::string show(const std::optional<settings::CachedCategories>& v) {
    if (!v) return "absent";
    std::string s = fmt::format("@{}", v->second);
    for (const auto& c : v->first) s += fmt::format(" {}={}", c.id, c.name);
    return s;
}
template <class T>
std::string shown(const Result<T>& r) {
    // A failed read becomes text with an "error: " prefix, so it shows up as an ordinary mismatch
    // carrying the database's message instead of dereferencing a result that has no value.
    return r ? show(*r) : "error: " + r.error().text;
}

// One stored text and what a reader makes of it. The key only says which row to plant; the reader
// is chosen separately, which is how `language` can be tried with both `language_choice` and
// `language_raw`.
struct ReadCase {
    std::string key;
    std::optional<std::string> text;  // absent: the key has no row
    std::function<std::string(db::Db&)> read;
    std::string expected;
};

// Every key's reader: the default when unset, and what odd stored texts read
// as. A reader that parses too leniently (blanks, fractions, case) or falls
// back to the wrong default shows here.
TEST_F(Settings, EveryReaderByTable) {
    using namespace settings;
    // Wraps a reader of any result type into a function returning text, so that all of them fit
    // the one `read` field. The reader is captured by value because the wrapper outlives this
    // call.
    auto R = [](auto f) { return std::function<std::string(db::Db&)>([f](db::Db& d) { return shown(f(d)); }); };
    // Computed at run time because the default folder depends on the machine and user; the added
    // quotes match what `show` puts around strings.
    const std::string default_folder = "'" + paths::default_download_dir().string() + "'";
    // Two outcomes must stay apart: a number out of range is clamped, a text that does not parse
    // gives the default. For volume, 9223372036854775807 is the largest signed 64-bit value, so it
    // parses and clamps to 100, while one more does not fit and gives 50. Likewise "2.75" is a tie
    // between 2.5 and 3.0 and reads as 2.5, but "2,5" is no number and reads as 1. Tolerance also
    // differs by key: `queue_move_feedback` accepts blanks and capitals, `download_delete_policy`
    // accepts neither.
    const std::vector<ReadCase> cases = {
        {"volume", std::nullopt, R(volume), "50"},
        {"volume", "70", R(volume), "70"},
        {"volume", "+70", R(volume), "70"},
        {"volume", "150", R(volume), "100"},
        {"volume", "-5", R(volume), "0"},
        {"volume", " 70", R(volume), "50"},
        {"volume", "70 ", R(volume), "50"},
        {"volume", "70.0", R(volume), "50"},
        {"volume", "", R(volume), "50"},
        {"volume", "-", R(volume), "50"},
        {"volume", "+-7", R(volume), "50"},
        {"volume", "9223372036854775807", R(volume), "100"},
        {"volume", "9223372036854775808", R(volume), "50"},
        {"speed", std::nullopt, R(speed), "1"},
        {"speed", "2.75", R(speed), "2.5"},
        {"speed", "2.8", R(speed), "3"},
        {"speed", "0.5", R(speed), "1"},
        {"speed", "4", R(speed), "3"},
        {"speed", "1.5e0", R(speed), "1.5"},
        {"speed", "+.2e1", R(speed), "2"},
        {"speed", "2.", R(speed), "2"},
        {"speed", "1e400", R(speed), "1"},
        {"speed", "abc", R(speed), "1"},
        {"speed", "NaN", R(speed), "1"},
        {"speed", "inf", R(speed), "1"},
        {"speed", "-Infinity", R(speed), "1"},
        {"speed", " 2", R(speed), "1"},
        {"speed", "2,5", R(speed), "1"},
        {"speed", "0x2", R(speed), "1"},
        {"speed", ".", R(speed), "1"},
        {"speed", "1e", R(speed), "1"},
        {"language", std::nullopt, R(language_choice), "System"},
        {"language", " EN \t", R(language_choice), "English"},
        {"language", "de", R(language_choice), "German"},
        {"language", "fr", R(language_choice), "System"},
        {"language", "", R(language_choice), "System"},
        {"language", std::nullopt, R(language_raw), "German"},
        {"language", "de", R(language_raw), "German"},
        {"language", "fr", R(language_raw), "German"},
        {"language", "", R(language_raw), "German"},
        {"language", "En", R(language_raw), "English"},
        {"skip_silence", std::nullopt, R(skip_silence), "off"},
        {"skip_silence", "true", R(skip_silence), "on"},
        {"skip_silence", "TRUE", R(skip_silence), "off"},
        {"skip_silence", "1", R(skip_silence), "off"},
        {"normalize_loudness", std::nullopt, R(normalize_loudness), "off"},
        {"normalize_loudness", "true", R(normalize_loudness), "on"},
        {"normalize_loudness", " true", R(normalize_loudness), "off"},
        {"notify_new_episodes", std::nullopt, R(notify_new_episodes), "on"},
        {"notify_new_episodes", "False", R(notify_new_episodes), "on"},
        {"notify_new_episodes", "false", R(notify_new_episodes), "off"},
        {"confirm_queue_delete", std::nullopt, R(confirm_queue_delete), "on"},
        {"confirm_queue_delete", "false", R(confirm_queue_delete), "off"},
        {"confirm_queue_delete", "0", R(confirm_queue_delete), "on"},
        {"keep_manual_downloads", std::nullopt, R(keep_manual_downloads), "on"},
        {"keep_manual_downloads", "false", R(keep_manual_downloads), "off"},
        {"player_episode_nav", std::nullopt, R(player_episode_nav), "on"},
        {"player_episode_nav", "false", R(player_episode_nav), "off"},
        {"player_episode_nav", "", R(player_episode_nav), "on"},
        {"episode_list_limit", std::nullopt, R(episode_list_limit), "0"},
        {"episode_list_limit", "200", R(episode_list_limit), "200"},
        {"episode_list_limit", "-1", R(episode_list_limit), "0"},
        {"episode_list_limit", "many", R(episode_list_limit), "0"},
        {"queue_move_feedback", std::nullopt, R(queue_move_feedback), "both"},
        {"queue_move_feedback", "Speech", R(queue_move_feedback), "speech"},
        {"queue_move_feedback", " HAPTIC\n", R(queue_move_feedback), "haptic"},
        {"queue_move_feedback", "off", R(queue_move_feedback), "off"},
        {"queue_move_feedback", "", R(queue_move_feedback), "both"},
        {"queue_move_feedback", "loud", R(queue_move_feedback), "both"},
        {"download_folder", std::nullopt, R(download_folder), default_folder},
        {"download_folder", " \t\u00a0", R(download_folder), default_folder},
        {"download_folder", " /srv/podcasts ", R(download_folder), "' /srv/podcasts '"},
        {"download_delete_policy", std::nullopt, R(download_delete_policy), "after_played"},
        {"download_delete_policy", "never", R(download_delete_policy), "never"},
        {"download_delete_policy", "Never", R(download_delete_policy), "after_played"},
        {"download_delete_policy", " never", R(download_delete_policy), "after_played"},
        {"download_delete_policy", "after_7_days", R(download_delete_policy), "after_7_days"},
        {"download_delete_policy", "manual", R(download_delete_policy), "manual"},
        {"last_episode_id", std::nullopt, R(last_episode_id), "absent"},
        {"last_episode_id", "42", R(last_episode_id), "42"},
        {"last_episode_id", "0", R(last_episode_id), "absent"},
        {"last_episode_id", "-3", R(last_episode_id), "absent"},
        {"last_episode_id", "x", R(last_episode_id), "absent"},
        {"last_refresh_at", std::nullopt, R(last_refresh_at), "0"},
        {"last_refresh_at", "-20", R(last_refresh_at), "-20"},
        {"last_refresh_at", "1.5", R(last_refresh_at), "0"},
        {"last_refresh_attempt_at", std::nullopt,
         R([](db::Db& d) { return int_or_zero(d, "last_refresh_attempt_at"); }), "0"},
        {"last_refresh_attempt_at", "17", R([](db::Db& d) { return int_or_zero(d, "last_refresh_attempt_at"); }),
         "17"},
        {"auto_refresh_minutes", std::nullopt, R(auto_refresh_minutes), "0"},
        {"auto_refresh_minutes", "30", R(auto_refresh_minutes), "30"},
        {"auto_refresh_minutes", "-30", R(auto_refresh_minutes), "0"},
        {"last_sync_at", std::nullopt, R(last_sync_at), "0"},
        {"last_sync_at", "-1", R(last_sync_at), "-1"},
        {"last_sync_attempt_at", "", R([](db::Db& d) { return int_or_zero(d, "last_sync_attempt_at"); }), "0"},
        {"auto_sync_minutes", std::nullopt, R(auto_sync_minutes), "0"},
        {"auto_sync_minutes", "-5", R(auto_sync_minutes), "0"},
        {"auto_sync_minutes", "45", R(auto_sync_minutes), "45"},
        {"discover_categories", std::nullopt, R(cached_categories), "absent"},
        {"discover_categories", R"([{"id":"1","name":"News"}])", R(cached_categories), "@0 1=News"},
        {"discover_categories", R"( [ {"name":"News","extra":[1],"id":"1"} ] )", R(cached_categories),
         "@0 1=News"},
        {"discover_categories", R"([{"id":1,"name":"News"}])", R(cached_categories), "absent"},
        {"discover_categories", R"([{"id":"1"}])", R(cached_categories), "absent"},
        {"discover_categories", R"([{"id":"1","name":"a","name":"b"}])", R(cached_categories), "absent"},
        {"discover_categories", R"([{"id":"1","name":"a"}] x)", R(cached_categories), "absent"},
        {"discover_categories", R"({"id":"1","name":"a"})", R(cached_categories), "absent"},
        {"discover_categories", "", R(cached_categories), "absent"},
    };
    for (const auto& c : cases) {
        clear_all();
        // An absent text leaves the key without a row; an empty text is stored as a real row, so
        // the table can test both.
        if (c.text) store(c.key, *c.text);
        EXPECT_EQ(c.read(db()), c.expected) << c.key << " = " << c.text.value_or("<unset>");
    }
}

// Readers that depend on a second key.
TEST_F(Settings, ReadersWithASecondKey) {
    // The rows are stored in the order given. The list must not be empty, since the failure
    // message takes the key of its last row.
    struct Case {
        std::vector<std::pair<std::string, std::string>> rows;
        std::string expected;
    };
    // auto_sync_minutes falls back to 15 only while an account is linked.
    const std::vector<Case> sync = {
        {{{"server_account_id", "acc"}}, "15"},
        {{{"server_account_id", " \u2003"}}, "0"},
        {{{"server_account_id", ""}}, "0"},
        {{{"server_account_id", "acc"}, {"auto_sync_minutes", "0"}}, "0"},
        {{{"server_account_id", "acc"}, {"auto_sync_minutes", "soon"}}, "15"},
        {{{"server_account_id", "acc"}, {"auto_sync_minutes", "-5"}}, "0"},
    };
    // "-5" is a valid integer, so it is clamped to 0 and does not fall back to 15 as "soon" does.
    // An account id made only of white space, including the Unicode space U+2003, counts as no
    // account.
    for (const auto& c : sync) {
        clear_all();
        for (const auto& [k, v] : c.rows) store(k, v);
        EXPECT_EQ(shown(settings::auto_sync_minutes(db())), c.expected) << c.rows.back().first;
    }
    // The cache's time is read with the list; a missing time reads 0.
    clear_all();
    store("discover_categories", R"([{"id":"7","name":"Kunst"}])");
    store("discover_categories_at", "1700000000");
    EXPECT_EQ(shown(settings::cached_categories(db())), "@1700000000 7=Kunst");
    // An unreadable time must not discard the list: only the time falls back to 0. The list row
    // from above is still in place, as the table is not emptied here.
    store("discover_categories_at", "later");
    EXPECT_EQ(shown(settings::cached_categories(db())), "@0 7=Kunst");
}

// One writer call and one row it must leave behind. A writer that fills two rows, such as
// `set_refreshed`, gets a case for each key, so the name rather than the key identifies the case.
struct WriteCase {
    std::string name;
    std::function<Result<void>(db::Db&)> write;
    std::string key;
    std::string expected;  // exact stored text
};

// Every writer's exact stored text: other readers, the legacy import and the
// sync side read these texts, so "1.0" for "1" or "True" for "true" would break them.
TEST_F(Settings, EveryWriterStoresItsExactText) {
    using namespace settings;
    // The inputs are picked so that normalising shows in the text: 250 is stored as "100", -9
    // minutes as "0", speed 2.75 as "2.5". Some values must pass through untouched instead, such
    // as the blanks around the folder and the attempt time -2, which is not clamped.
    const std::vector<WriteCase> cases = {
        {"volume 70", [](db::Db& d) { return set_volume(d, 70); }, "volume", "70"},
        {"volume 250", [](db::Db& d) { return set_volume(d, 250); }, "volume", "100"},
        {"volume -4", [](db::Db& d) { return set_volume(d, -4); }, "volume", "0"},
        {"speed 1.0", [](db::Db& d) { return set_speed(d, 1.0); }, "speed", "1"},
        {"speed 2.75", [](db::Db& d) { return set_speed(d, 2.75); }, "speed", "2.5"},
        {"speed 0.25", [](db::Db& d) { return set_speed(d, 0.25); }, "speed", "1"},
        {"speed 1.3", [](db::Db& d) { return set_speed(d, 1.3); }, "speed", "1.3"},
        {"speed 2.0", [](db::Db& d) { return set_speed(d, 2.0); }, "speed", "2"},
        {"speed NaN", [](db::Db& d) { return set_speed(d, std::nan("")); }, "speed", "1"},
        {"language de", [](db::Db& d) { return set_language(d, Language::German); }, "language", "de"},
        {"language en", [](db::Db& d) { return set_language(d, Language::English); }, "language", "en"},
        {"language system", [](db::Db& d) { return clear_language(d); }, "language", ""},
        {"skip_silence", [](db::Db& d) { return set_skip_silence(d, true); }, "skip_silence", "true"},
        {"normalize_loudness", [](db::Db& d) { return set_normalize_loudness(d, false); }, "normalize_loudness",
         "false"},
        {"notify_new_episodes", [](db::Db& d) { return set_notify_new_episodes(d, false); }, "notify_new_episodes",
         "false"},
        {"confirm_queue_delete", [](db::Db& d) { return set_confirm_queue_delete(d, true); },
         "confirm_queue_delete", "true"},
        {"keep_manual_downloads", [](db::Db& d) { return set_keep_manual_downloads(d, false); },
         "keep_manual_downloads", "false"},
        {"player_episode_nav", [](db::Db& d) { return set_bool(d, "player_episode_nav", false); },
         "player_episode_nav", "false"},
        {"episode_list_limit", [](db::Db& d) { return set_episode_list_limit(d, 250); }, "episode_list_limit", "250"},
        {"episode_list_limit -1", [](db::Db& d) { return set_episode_list_limit(d, -1); }, "episode_list_limit",
         "0"},
        {"auto_refresh_minutes", [](db::Db& d) { return set_auto_refresh_minutes(d, -9); }, "auto_refresh_minutes",
         "0"},
        {"auto_sync_minutes", [](db::Db& d) { return set_auto_sync_minutes(d, 30); }, "auto_sync_minutes", "30"},
        {"queue_move_feedback", [](db::Db& d) { return set_queue_move_feedback(d, QueueMoveFeedback::Haptic); },
         "queue_move_feedback", "haptic"},
        {"download_delete_policy",
         [](db::Db& d) { return set_download_delete_policy(d, DownloadDeletePolicy::AfterSevenDays); },
         "download_delete_policy", "after_7_days"},
        {"download_folder", [](db::Db& d) { return set_download_folder(d, " /srv/x "); }, "download_folder",
         " /srv/x "},
        {"last_episode_id 42", [](db::Db& d) { return set_last_episode_id(d, 42); }, "last_episode_id", "42"},
        {"last_episode_id none", [](db::Db& d) { return set_last_episode_id(d, std::nullopt); }, "last_episode_id",
         "0"},
        {"last_episode_id -3", [](db::Db& d) { return set_last_episode_id(d, -3); }, "last_episode_id", "0"},
        {"refreshed", [](db::Db& d) { return set_refreshed(d, 1700000000); }, "last_refresh_at", "1700000000"},
        {"refreshed attempt", [](db::Db& d) { return set_refreshed(d, 1700000000); }, "last_refresh_attempt_at",
         "1700000000"},
        {"refresh attempt", [](db::Db& d) { return set_refresh_attempt(d, -2); }, "last_refresh_attempt_at", "-2"},
        {"categories",
         [](db::Db& d) {
             // The names contain a quotation mark, which must be escaped in the JSON, and an
             // ampersand, which must stay as it is.
             return set_categories(d, {{"1", "News \"heute\""}, {"2", "Kunst & Kultur"}});
         },
         "discover_categories", R"([{"id":"1","name":"News \"heute\""},{"id":"2","name":"Kunst & Kultur"}])"},
    };
    for (const auto& c : cases) {
        // Without this, a row left by an earlier case could satisfy the check; both
        // `set_refreshed` cases, for example, write the same two rows.
        clear_all();
        auto r = c.write(db());
        // A failed write ends the whole test here, while a wrong text below is only recorded and
        // the remaining cases still run.
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        // The placeholder separates a missing row from an empty text, which matters for
        // `clear_language`: it must store "" rather than leave no row.
        EXPECT_EQ(stored(c.key).value_or("<unset>"), c.expected) << c.name;
    }
    // set_refresh_attempt touches only the attempt.
    clear_all();
    ASSERT_TRUE(settings::set_refresh_attempt(db(), 5));
    // Were the success time written too, `refresh_due` would count a refresh that merely started
    // as one that succeeded.
    EXPECT_FALSE(stored("last_refresh_at"));
}

// Snapping: ties go to the lower step, the ends clamp, non-finite gives 1.0;
// the index always finds the snapped step.
TEST(SpeedSteps, SnapAndIndex) {
    using settings::snap_speed;
    using settings::speed_index;
    EXPECT_EQ(settings::SPEED_STEPS.size(), 17u);
    // Exact comparison of doubles is sound because the result is an entry of the table itself, not
    // a computed value. Here 2.5 and 3.0 are both 0.25 away, so the lower one wins; 2.8 is 0.2
    // from 3.0 and 0.3 from 2.5, so it goes up.
    EXPECT_EQ(snap_speed(2.75), 2.5);
    EXPECT_EQ(snap_speed(2.8), 3.0);
    EXPECT_EQ(snap_speed(1.05), 1.0);
    EXPECT_EQ(snap_speed(1.26), 1.3);
    EXPECT_EQ(snap_speed(-7), 1.0);
    EXPECT_EQ(snap_speed(100), 3.0);
    // Infinity is not treated as a very large speed: 100 clamps to the top step, but an infinite
    // value gives 1.0.
    EXPECT_EQ(snap_speed(INFINITY), 1.0);
    EXPECT_EQ(snap_speed(-INFINITY), 1.0);
    EXPECT_EQ(snap_speed(NAN), 1.0);
    // 2.6 is 0.1 from 2.5 and 0.4 from 3.0. The steps 1.0 to 2.5 take indexes 0 to 15, so 3.0
    // follows directly at 16.
    EXPECT_EQ(speed_index(2.6), 15);
    EXPECT_EQ(speed_index(3.0), 16);
    EXPECT_EQ(speed_index(0.1), 0);
    for (std::size_t i = 0; i < settings::SPEED_STEPS.size(); ++i) {
        EXPECT_EQ(speed_index(settings::SPEED_STEPS[i]), static_cast<int>(i));
        // Writing a step as text and parsing it must give the identical double, otherwise a stored
        // speed would no longer equal its table entry when read back.
        EXPECT_EQ(*settings::parse_float(settings::speed_text(settings::SPEED_STEPS[i])), settings::SPEED_STEPS[i]);
    }
}

// The due rule at now = 10,000 with a 30-minute interval; a time in the future
// never blocks.
TEST_F(Settings, DueRule) {
    struct Case {
        // Raw texts of the interval, the last success and the last attempt; an absent one leaves
        // its key without a row.
        std::optional<std::string> minutes, success, attempt;
        bool due;
    };
    // 30 minutes are 1800 seconds, so at 10,000 a time blocks when it lies after 8200 and not in
    // the future. Success 8000 with attempt 9500 is not due, because the attempt is only 500
    // seconds back; with attempt 8100 it is 1900 seconds back and the run is due. The last row's
    // interval would exceed 64 bits when converted to seconds, and must still count as longer than
    // the 9999 seconds since the success.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, false},
        {"0", std::nullopt, std::nullopt, false},
        {"30", "9000", std::nullopt, false},
        {"30", "8000", "9500", false},
        {"30", "8000", "8100", true},
        {"30", "20000", std::nullopt, true},
        {"30", std::nullopt, std::nullopt, true},
        {"30", "8200", "8200", true},        // exactly the interval back
        {"30", "8201", std::nullopt, false},  // one second short of it
        {"30", std::nullopt, "20000", true},  // attempt in the future
        {"30", std::nullopt, "-1", true},
        {"9223372036854775807", "1", std::nullopt, false},  // an absurd interval must not overflow
    };
    // Refresh and sync must obey the same rule, so both run through the same cases. The flag picks
    // the function, and the keys follow the order of the fields in Case: interval, success,
    // attempt.
    for (const auto& [refresh, keys] :
         {std::pair{true, std::array<std::string, 3>{"auto_refresh_minutes", "last_refresh_at",
                                                     "last_refresh_attempt_at"}},
          std::pair{false, std::array<std::string, 3>{"auto_sync_minutes", "last_sync_at", "last_sync_attempt_at"}}}) {
        for (const auto& c : cases) {
            // Also keeps `server_account_id` out of the table. With an account linked, the first
            // case would read a sync interval of 15 minutes instead of 0 and become due.
            clear_all();
            if (c.minutes) store(keys[0], *c.minutes);
            if (c.success) store(keys[1], *c.success);
            if (c.attempt) store(keys[2], *c.attempt);
            auto due = refresh ? settings::refresh_due(db(), 10000) : settings::sync_due(db(), 10000);
            ASSERT_TRUE(due);
            EXPECT_EQ(*due, c.due) << keys[0] << "=" << c.minutes.value_or("-") << " success="
                                   << c.success.value_or("-") << " attempt=" << c.attempt.value_or("-");
        }
    }
    // The sync interval's account fallback applies to the rule too.
    clear_all();
    store("server_account_id", "acc");
    // Only the account row exists, so the interval reads 15 minutes, and with neither a success
    // nor an attempt recorded the sync is due at once. Without the fallback the interval would be
    // 0 and nothing would ever be due.
    EXPECT_TRUE(*settings::sync_due(db(), 10000));
}

// The effective language: a stored choice wins; System follows the system
// language, where anything but English counts as German.
TEST_F(Settings, LibraryLanguage) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<Language> system;
        Language expected;
    };
    // An unknown word such as "fr" counts as System rather than as German, so the system language
    // decides. "EN" wins even though the system language is unknown.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, Language::German},
        {std::nullopt, Language::English, Language::English},
        {"", Language::English, Language::English},
        {"fr", Language::German, Language::German},
        {"de", Language::English, Language::German},
        {"EN", std::nullopt, Language::English},
    };
    for (const auto& c : cases) {
        clear_all();
        if (c.stored) store("language", *c.stored);
        // Set in every case, even to an absent value, because `clear_all` resets only the database
        // and the previous case's language would otherwise remain in `lib`.
        lib->system_language = c.system;
        auto lang = library::language(*lib);
        ASSERT_TRUE(lang);
        EXPECT_EQ(*lang, c.expected) << c.stored.value_or("<unset>");
    }
}

// The category cache: an empty list keeps the earlier cache and its time; the
// list is fresh for less than seven days; a missing time is stale, a future one fresh.
TEST_F(Settings, CategoryCache) {
    using namespace std::chrono;
    // Taken before the store, so the stored time cannot be smaller on a clock that runs forward;
    // the upper bound below allows five seconds for a slow run.
    const std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    library::store_categories(*lib, {{"1", "News"}});
    auto at = settings::int_or_zero(db(), "discover_categories_at");
    ASSERT_TRUE(at);
    EXPECT_GE(*at, now);
    EXPECT_LE(*at, now + 5);
    auto fresh = library::fresh_categories(*lib);
    // Two layers are checked: the read succeeded, and it found a fresh list. Both must hold before
    // the double dereference that follows.
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(**fresh, (std::vector<DirectoryCategory>{{"1", "News"}}));

    // An old time is planted so that a rewrite would show: if storing the empty list touched the
    // time, it would jump from 1000 to the present.
    store("discover_categories_at", "1000");
    library::store_categories(*lib, {});
    EXPECT_EQ(stored("discover_categories"), R"([{"id":"1","name":"News"}])");
    EXPECT_EQ(stored("discover_categories_at"), "1000");

    const std::int64_t week = library::CATEGORY_CACHE_SECS;
    // The two sides of the limit: one second short of the full age is still fresh, exactly the
    // full age is stale.
    EXPECT_TRUE(library::fresh_categories(*lib, 1000 + week - 1)->has_value());
    EXPECT_FALSE(*library::fresh_categories(*lib, 1000 + week));
    store("discover_categories_at", "999999999999");
    EXPECT_TRUE(library::fresh_categories(*lib, 1000)->has_value());
    // The smallest signed 64-bit value: subtracting it from the present does not fit 64 bits, and
    // a wrapped, negative age would look like a time in the future and so pass as fresh.
    store("discover_categories_at", "-9223372036854775808");
    EXPECT_FALSE(*library::fresh_categories(*lib, now));
    clear_all();
    store("discover_categories", R"([{"id":"1","name":"News"}])");
    // With no time row the time reads 0, which puts the list's age at decades, far over the limit.
    EXPECT_FALSE(*library::fresh_categories(*lib, now));
    store("discover_categories", R"([{"id":1,"name":"News"}])");
    // The time is current, so staleness cannot explain the absent result; only the id, a number
    // where a string is required, can.
    store("discover_categories_at", fmt::format("{}", now));
    EXPECT_FALSE(*library::fresh_categories(*lib, now));
}

}  // namespace
