/*
 * Gathers what the settings dialog shows from the library's database: translated texts, item lists
 * and the initial control values. settings_form works page by page and pairs each list with the
 * index of the stored value, so list order and index calculation have to agree. A failed read does
 * not stop the form; the control concerned falls back to a fixed entry or text. Beside it,
 * interval_label and speed_value_text put single values into words, and move_feedback_after merges
 * the dialog's two-way feedback choice with the four-way setting it came from.
 */
#include "app/ui/dialogs/settings_dialog.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include <fmt/format.h>

#include "app/i18n/i18n.h"
#include "app/i18n/number_texts.h"
#include "app/ui/commands/account_status.h"
#include "core/db/outbox.h"
#include "core/db/setting.h"
#include "core/library/downloads.h"

namespace tidelark::ui {

namespace {

using settings::QueueMoveFeedback;

SettingsChoice choice_of(std::uint8_t lang, std::string_view label_key, std::initializer_list<std::string_view> keys) {
    SettingsChoice choice{i18n::tr(lang, label_key), {}};
    for (const std::string_view key : keys) choice.items.push_back(i18n::tr(lang, key));
    return choice;
}

SettingsChoice interval_choice(std::uint8_t lang, std::string_view label_key) {
    SettingsChoice choice{i18n::tr(lang, label_key), {}};
    // One item per array entry in array order, so the position index_of finds in the same array is
    // also the item to select.
    for (const std::int64_t minutes : INTERVAL_CHOICES_MINUTES) choice.items.push_back(interval_label(lang, minutes));
    return choice;
}

// The entry's index when the value is offered, else 0 (off, unlimited); a
// failed read counts as not offered.
template <std::size_t N>
int index_of(const Result<std::int64_t>& value, const std::array<std::int64_t, N>& entries) {
    if (!value) return 0;
    const auto it = std::find(entries.begin(), entries.end(), *value);
    return it == entries.end() ? 0 : static_cast<int>(it - entries.begin());
}

// A check box is ticked unless the stored text is exactly "false"; unset and
// a failed read tick it.
bool checked(db::Db& db, std::string_view key) {
    const auto stored = db::setting(db, key);
    // Two layers are opened before the comparison: the read must have succeeded, and the key must
    // have a value. The match is exact, so a stored "0" or "False" still ticks the box.
    return !(stored && *stored && **stored == "false");
}

// "settings.never" for a time below 1 (or unreadable), else how long ago.
std::string when_text(std::uint8_t lang, const Result<std::int64_t>& at, std::int64_t now) {
    if (!at || *at < 1) return i18n::tr(lang, "settings.never");
    // `now` has to be in the same unit as the stored time, since only the difference is passed on.
    return i18n::relative_time(lang, now - *at);
}

std::string storage_line(std::uint8_t lang, std::int64_t files, std::uint64_t bytes) {
    return i18n::tr(lang, "settings.storage_used") + ": " +
           i18n::tr(lang, "settings.storage_summary", {{"n", files}, {"size", i18n::size_text(bytes, lang)}});
}

}  // namespace

std::string interval_label(std::uint8_t lang, std::int64_t minutes) {
    // 0 has to be tested first: 0 % 60 is 0 too, and it would come out as zero hours. Only full
    // hours are written as hours, so 120 becomes 2 hours while 90 stays 90 minutes.
    if (minutes == 0) return i18n::tr(lang, "settings.interval_off");
    if (minutes % 60 != 0) return i18n::tr(lang, "settings.interval_minutes", {{"n", minutes}});
    return i18n::tr(lang, "settings.interval_hours", {{"n", minutes / 60}});
}

std::string speed_value_text(int slider_value) {
    // The range is checked while the value is still signed; a negative position cast to size_t
    // would become a huge index. Positions outside the steps read as 1.0×. The fixed decimal gives
    // "1.0×" where speed_choice_item writes "1×".
    const bool offered = slider_value >= 0 && slider_value < static_cast<int>(settings::SPEED_STEPS.size());
    const double speed = offered ? settings::SPEED_STEPS[static_cast<std::size_t>(slider_value)] : 1.0;
    return fmt::format("{:.1f}\u00d7", speed);
}

QueueMoveFeedback move_feedback_after(QueueMoveFeedback previous, int index) {
    // The choice only offers speech or off, so the vibration half is carried over from the
    // previous setting: Both with index 1 becomes Haptic, not Off, and Haptic with index 0 becomes
    // Both. An index other than 1, a negative one included, counts as speech.
    const bool vibrates = previous == QueueMoveFeedback::Haptic || previous == QueueMoveFeedback::Both;
    const bool speaks = index != 1;
    if (vibrates) return speaks ? QueueMoveFeedback::Both : QueueMoveFeedback::Haptic;
    return speaks ? QueueMoveFeedback::Speech : QueueMoveFeedback::Off;
}

SettingsForm settings_form(std::uint8_t lang, Library& lib, const std::string& download_folder, std::int64_t now) {
    db::Db& db = lib.db;
    SettingsForm form;
    form.lang = lang;
    form.title = i18n::tr(lang, "settings.title");
    form.pages = {i18n::tr(lang, "settings.section.general"), i18n::tr(lang, "settings.section.playback"),
                  i18n::tr(lang, "settings.section.updates"), i18n::tr(lang, "settings.section.downloads"),
                  i18n::tr(lang, "settings.section.accounts")};
    SettingsValues& v = form.initial;

    // general
    form.language = choice_of(lang, "settings.language",
                              {"settings.language.system", "settings.language.de", "settings.language.en"});
    // Without a readable choice v.language keeps its default. A choice that is neither German nor
    // English selects entry 0, the system language.
    if (const auto choice = settings::language_choice(db)) {
        v.language = *choice == settings::LanguageChoice::German    ? 1
                     : *choice == settings::LanguageChoice::English ? 2
                                                                    : 0;
    }
    form.episode_limit = choice_of(lang, "settings.episode_limit", {"settings.episode_limit_off"});
    // Starts at 1 because entry 0 already has its translated "off" item; the rest are plain
    // numbers at the same positions as in the array.
    for (std::size_t i = 1; i < EPISODE_LIMIT_CHOICES.size(); ++i) {
        form.episode_limit.items.push_back(std::to_string(EPISODE_LIMIT_CHOICES[i]));
    }
    v.episode_limit = index_of(settings::episode_list_limit(db), EPISODE_LIMIT_CHOICES);
    form.confirm_delete = i18n::tr(lang, "settings.confirm_delete");
    v.confirm_delete = checked(db, "confirm_queue_delete");

    // playback
    form.default_speed = i18n::tr(lang, "settings.default_speed");
    const auto speed = settings::speed(db);
    // The slider position is the step index itself, without the shift by 1 of the podcast dialog,
    // as there is no "global" entry here. A failed read opens at the step for 1.0.
    v.speed = settings::speed_index(speed ? *speed : 1.0);
    form.episode_nav = i18n::tr(lang, "settings.episode_nav");
    v.episode_nav = checked(db, "player_episode_nav");
    form.episode_nav_hint = i18n::tr(lang, "settings.episode_nav_hint");
    form.move_feedback = choice_of(lang, "settings.move_feedback", {"settings.feedback.speech", "settings.feedback.off"});
    const auto feedback = settings::queue_move_feedback(db);
    // Kept in full because the two-entry choice cannot show vibration; move_feedback_after needs
    // it as `previous`. An unreadable setting counts as Both.
    form.previous_feedback = feedback ? *feedback : QueueMoveFeedback::Both;
    // The inverse of move_feedback_after: settings that speak select 0, Haptic and Off select 1.
    // An untouched choice therefore gives the old setting back, for example Haptic to 1 to Haptic.
    v.move_feedback =
        form.previous_feedback == QueueMoveFeedback::Speech || form.previous_feedback == QueueMoveFeedback::Both ? 0
                                                                                                                 : 1;

    // updates
    form.last_refresh =
        i18n::tr(lang, "settings.last_refresh", {{"when", when_text(lang, settings::last_refresh_at(db), now)}});
    form.auto_refresh = interval_choice(lang, "settings.auto_refresh");
    v.auto_refresh = index_of(settings::auto_refresh_minutes(db), INTERVAL_CHOICES_MINUTES);
    form.auto_sync = interval_choice(lang, "settings.auto_sync");
    v.auto_sync = index_of(settings::auto_sync_minutes(db), INTERVAL_CHOICES_MINUTES);
    form.notify_new = i18n::tr(lang, "settings.notify_new");
    v.notify_new = checked(db, "notify_new_episodes");

    // downloads
    form.download_folder = i18n::tr(lang, "settings.download_folder");
    v.download_folder = download_folder;
    const auto usage = library::storage_usage(lib);
    // If the usage cannot be read, a default StorageUsage stands in, and the storage line, the
    // button's state and the count in the question all follow from it.
    const StorageUsage used = usage ? *usage : StorageUsage{};
    form.storage_line = storage_line(lang, used.files, used.bytes);
    form.storage_line_after_delete_all = storage_line(lang, 0, 0);
    form.delete_all = i18n::tr(lang, "settings.delete_all_downloads");
    form.delete_all_enabled = used.files != 0;
    form.delete_all_confirm = i18n::tr(lang, "settings.delete_all_confirm", {{"n", used.files}});
    form.delete_policy = choice_of(lang, "settings.delete_downloaded",
                                   {"settings.delete.never", "settings.delete.after_played",
                                    "settings.delete.after_7_days", "settings.delete.manual"});
    const auto policy = settings::download_delete_policy(db);
    // The policy's numeric value is used as the index, so the items above must stay in enumerator
    // order. A failed read selects entry 1, "settings.delete.after_played".
    v.delete_policy = policy ? static_cast<int>(*policy) : 1;
    form.keep_manual = i18n::tr(lang, "settings.keep_manual_downloads");
    v.keep_manual = checked(db, "keep_manual_downloads");

    // accounts
    form.account_section = i18n::tr(lang, "account.section");
    form.account_status = account_status_text(lib, lang);
    const auto pending = db::outbox_len(db);
    // A failed count is shown as 0 pending changes.
    form.pending_changes = i18n::tr(lang, "account.pending_changes", {{"n", pending ? *pending : 0}});
    // Only the time text itself, whereas last_refresh above is a whole sentence with the time
    // filled in.
    form.last_sync = when_text(lang, settings::last_sync_at(db), now);
    form.sign_in = i18n::tr(lang, "account.sign_in");
    form.sign_out = i18n::tr(lang, "account.sign_out");
    form.delete_account = i18n::tr(lang, "account.delete_account");
    form.privacy = i18n::tr(lang, "legal.privacy");
    form.imprint = i18n::tr(lang, "legal.imprint");
    form.privacy_url = std::string(PRODUCT_SITE) + "/datenschutz/";
    form.imprint_url = std::string(PRODUCT_SITE) + "/impressum/";

    form.question_caption = i18n::tr(lang, "app.title");
    form.ok = i18n::tr(lang, "ok");
    form.cancel = i18n::tr(lang, "cancel");
    return form;
}

}  // namespace tidelark::ui
