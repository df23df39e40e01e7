#pragma once
// What the settings dialog shows and what it hands back, without the toolkit:
// every text of its five pages, the choice items, the initial control values
// read from the settings store, and the dialog's outcome (OK with the control
// values and the delete-all request, Cancel, or one of the account actions).
// The wx dialog (app/ui/window/settings_dialog.h) only lays these out; the
// window state stores the outcome (app/ui/commands/settings_commands.cpp).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/library/library.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

// A press on one of the account buttons ends the dialog with its action.
enum class AccountAction : std::uint8_t { None = 0, SignIn = 1, SignOut = 2, DeleteAccount = 3 };

// The intervals of automatic refresh and sync, in minutes (0: off).
inline constexpr std::array<std::int64_t, 8> INTERVAL_CHOICES_MINUTES{0, 15, 30, 60, 180, 360, 720, 1440};
// The episode limits offered (0: unlimited).
inline constexpr std::array<std::int64_t, 6> EPISODE_LIMIT_CHOICES{0, 100, 250, 500, 1000, 2000};

// The product's web site, home of the two legal pages.
inline constexpr std::string_view PRODUCT_SITE = "https://tidelark.app";

// "settings.interval_off" for 0; whole hours as "settings.interval_hours";
// other minutes as "settings.interval_minutes".
std::string interval_label(std::uint8_t lang, std::int64_t minutes);
// The default speed at a slider value, one decimal and "×" ("1.0×", "3.0×");
// a value outside SPEED_STEPS shows 1.0×.
std::string speed_value_text(int slider_value);
// The move feedback the dialog stores: spoken feedback on (index 0) or off
// (1), the vibration part of the previous value kept; no selection counts as on.
settings::QueueMoveFeedback move_feedback_after(settings::QueueMoveFeedback previous, int index);

// The control values; choices by index (-1: no selection).
struct SettingsValues {
    // general
    int language = 0;       // 0 system, 1 German, 2 English
    int episode_limit = 0;  // into EPISODE_LIMIT_CHOICES
    bool confirm_delete = true;
    // playback
    int speed = 0;  // slider value, into SPEED_STEPS
    bool episode_nav = true;
    int move_feedback = 0;  // 0 speech, 1 off
    // updates
    int auto_refresh = 0;  // into INTERVAL_CHOICES_MINUTES
    int auto_sync = 0;
    bool notify_new = true;
    // downloads
    std::string download_folder;
    int delete_policy = 1;  // never, after played, after 7 days, manual
    bool keep_manual = true;

    bool operator==(const SettingsValues&) const = default;
};

// A caption and the choice below it; the choice is named by the caption.
struct SettingsChoice {
    std::string label;
    std::vector<std::string> items;
};

struct SettingsForm {
    std::uint8_t lang = 0;
    std::string title;
    // The page captions in notebook order: general, playback, updates,
    // downloads, accounts.
    std::array<std::string, 5> pages;

    // general
    SettingsChoice language;
    SettingsChoice episode_limit;
    std::string confirm_delete;
    // playback
    std::string default_speed;  // the caption and the slider's name
    std::string episode_nav;
    std::string episode_nav_hint;
    SettingsChoice move_feedback;
    // updates
    std::string last_refresh;  // "Last refreshed: 3 hours ago"
    SettingsChoice auto_refresh;
    SettingsChoice auto_sync;
    std::string notify_new;
    // downloads
    std::string download_folder;  // the caption and the field's name
    std::string storage_line;
    std::string storage_line_after_delete_all;  // as if nothing were downloaded
    std::string delete_all;                     // the button's label and name
    bool delete_all_enabled = false;            // something is downloaded
    std::string delete_all_confirm;             // the question, with the count
    SettingsChoice delete_policy;
    std::string keep_manual;
    // accounts
    std::string account_section;
    std::string account_status;
    std::string pending_changes;
    std::string last_sync;
    std::string sign_in;
    std::string sign_out;
    std::string delete_account;
    std::string privacy;
    std::string imprint;
    std::string privacy_url;
    std::string imprint_url;

    std::string question_caption;  // of the delete-all question
    std::string ok;
    std::string cancel;

    SettingsValues initial;
    // The stored move feedback when the dialog opened; OK keeps its vibration part.
    settings::QueueMoveFeedback previous_feedback = settings::QueueMoveFeedback::Both;
};

// How the dialog ended.
struct SettingsOutcome {
    bool ok = false;  // the modal loop ended with OK
    AccountAction action = AccountAction::None;
    SettingsValues values;    // the controls when it ended
    bool delete_all = false;  // the user confirmed "delete all downloads"
};

// The dialog in `lang` from the stored settings. `download_folder` is the
// window's folder; `now` the time in Unix seconds. Failed reads fall back to
// the control's default without a word.
SettingsForm settings_form(std::uint8_t lang, Library& lib, const std::string& download_folder, std::int64_t now);

}  // namespace tidelark::ui
