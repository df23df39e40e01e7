// The settings dialog: what it opens with from the stored settings, and what
// the window does with its outcome (storing in order, the language switch,
// deleting every download, the account buttons).

#include "app/ui/dialogs/settings_dialog.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/commands/command_test.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using settings::QueueMoveFeedback;

TEST(SettingsDialogModelTest, IntervalLabels) {
    std::vector<std::string> labels;
    for (const std::int64_t minutes : INTERVAL_CHOICES_MINUTES) labels.push_back(interval_label(i18n::ENGLISH, minutes));
    EXPECT_THAT(labels, ElementsAre("Off", "Every 15 minutes", "Every 30 minutes", "Every 1 hours", "Every 3 hours",
                                    "Every 6 hours", "Every 12 hours", "Every 24 hours"));
    EXPECT_EQ(interval_label(i18n::GERMAN, 90), "Alle 90 Minuten");
}

// The value text beside the default-speed slider follows the slider.
TEST(SettingsDialogModelTest, SpeedValueText) {
    EXPECT_EQ(speed_value_text(0), "1.0\u00d7");
    EXPECT_EQ(speed_value_text(5), "1.5\u00d7");
    EXPECT_EQ(speed_value_text(15), "2.5\u00d7");
    EXPECT_EQ(speed_value_text(16), "3.0\u00d7");
    EXPECT_EQ(speed_value_text(17), "1.0\u00d7");
    EXPECT_EQ(speed_value_text(-1), "1.0\u00d7");
}

// The dialog offers only speech on or off; the vibration part of the stored
// value must survive it.
TEST(SettingsDialogModelTest, MoveFeedbackKeepsVibration) {
    struct Case {
        QueueMoveFeedback previous;
        int index;
        QueueMoveFeedback stored;
    } cases[] = {
        {QueueMoveFeedback::Off, 0, QueueMoveFeedback::Speech},    {QueueMoveFeedback::Off, 1, QueueMoveFeedback::Off},
        {QueueMoveFeedback::Speech, -1, QueueMoveFeedback::Speech}, {QueueMoveFeedback::Haptic, 0, QueueMoveFeedback::Both},
        {QueueMoveFeedback::Both, 1, QueueMoveFeedback::Haptic},   {QueueMoveFeedback::Haptic, -1, QueueMoveFeedback::Both},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(move_feedback_after(c.previous, c.index), c.stored)
            << settings::word(c.previous) << " " << c.index;
    }
}

class SettingsDialogTest : public testing::CommandTest {
protected:
    void SetUp() override {
        testing::CommandTest::SetUp();
        if (HasFatalFailure()) return;
        // The fixture's window speaks English; so does the "system" here.
        state().library.system_language = Language::English;
        previous_store = secrets::install_store(store);
    }
    void TearDown() override {
        secrets::install_store(previous_store);
        testing::CommandTest::TearDown();
    }
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    std::shared_ptr<secrets::CredentialStore> previous_store;

    SettingsForm form() { return settings_form(lang, library(), "/music", clock->unix_secs); }
    void set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(db::write_setting(library().db, key, value)) << key;
    }
    std::optional<std::string> get(const std::string& key) {
        auto v = db::setting(library().db, key);
        EXPECT_TRUE(v);
        return v ? *v : std::nullopt;
    }
    // OK with the dialog's initial values changed by `change`.
    void answer_ok(std::function<void(SettingsOutcome&)> change) {
        dialogs->settings_answer = [change](const SettingsForm& f) {
            SettingsOutcome outcome{.ok = true, .action = AccountAction::None, .values = f.initial, .delete_all = false};
            change(outcome);
            return outcome;
        };
    }
    // A downloaded episode with a file of `bytes` in the download folder.
    std::int64_t downloaded(std::int64_t podcast, const std::string& title, std::size_t bytes) {
        const std::int64_t id = add_episode(podcast, title);
        std::filesystem::create_directories(downloads());
        const auto file = downloads() / (title + ".mp3");
        std::ofstream(file) << std::string(bytes, 'x');
        sql("UPDATE episodes SET downloaded = 1, download_manual = 1, download_path = '" + file.string() +
            "' WHERE id = " + std::to_string(id));
        return id;
    }
    std::int64_t downloaded_count() {
        auto stmt = library().db.prepare_uncached("SELECT COUNT(*) FROM episodes WHERE downloaded = 1");
        auto row = stmt->step();
        return row && *row ? stmt->column_int64(0) : -1;
    }
};

// Nothing stored: each control shows its default; nothing downloaded
// disables delete-all and says 0 episodes.
TEST_F(SettingsDialogTest, OpensWithDefaults) {
    const SettingsForm f = form();
    EXPECT_EQ(f.initial, (SettingsValues{.language = 0,
                                         .episode_limit = 0,
                                         .confirm_delete = true,
                                         .speed = 0,
                                         .episode_nav = true,
                                         .move_feedback = 0,
                                         .auto_refresh = 0,
                                         .auto_sync = 0,
                                         .notify_new = true,
                                         .download_folder = "/music",
                                         .delete_policy = 1,
                                         .keep_manual = true}));
    EXPECT_EQ(f.previous_feedback, QueueMoveFeedback::Both);
    EXPECT_EQ(f.storage_line, "Storage used: 0 episodes, 0 B");
    EXPECT_FALSE(f.delete_all_enabled);
    EXPECT_EQ(f.last_refresh, "Last refreshed: Never");
    EXPECT_EQ(f.last_sync, "Never");
    EXPECT_EQ(f.account_status, "Not signed in");
    EXPECT_EQ(f.pending_changes, "0 changes waiting for the server");
    EXPECT_THAT(f.pages, ElementsAre("General", "Playback", "Updates", "Downloads", "Accounts"));
    EXPECT_EQ(f.privacy_url, std::string(PRODUCT_SITE) + "/datenschutz/");
}

// Stored values the dialog does not offer show as the first entry; only the
// exact text "false" unticks a box; haptic shows as "off".
TEST_F(SettingsDialogTest, OpensWithStoredValues) {
    set("language", "en");
    set("speed", "2.5");
    set("episode_list_limit", "300");
    set("auto_refresh_minutes", "45");
    set("auto_sync_minutes", "360");
    set("queue_move_feedback", "haptic");
    set("download_delete_policy", "manual");
    set("notify_new_episodes", "FALSE");
    set("confirm_queue_delete", "0");
    set("keep_manual_downloads", "false");
    set("last_refresh_at", std::to_string(clock->unix_secs - 3 * 3600 - 5));
    const std::int64_t p = add_podcast();
    downloaded(p, "one", 1500);
    downloaded(p, "two", 1500);
    const SettingsForm f = form();
    EXPECT_EQ(f.initial.language, 2);
    EXPECT_EQ(f.initial.speed, 15);
    EXPECT_EQ(f.initial.episode_limit, 0);
    EXPECT_EQ(f.initial.auto_refresh, 0);
    EXPECT_EQ(f.initial.auto_sync, 5);
    EXPECT_EQ(f.initial.move_feedback, 1);
    EXPECT_EQ(f.initial.delete_policy, 3);
    EXPECT_TRUE(f.initial.notify_new);
    EXPECT_TRUE(f.initial.confirm_delete);
    EXPECT_FALSE(f.initial.keep_manual);
    EXPECT_EQ(f.last_refresh, "Last refreshed: 3 hours ago");
    EXPECT_EQ(f.storage_line, "Storage used: 2 episodes, 3.0 kB");
    EXPECT_TRUE(f.delete_all_enabled);
    EXPECT_EQ(f.delete_all_confirm, "Delete 2 downloaded episodes? The episodes stay subscribed.");
    EXPECT_EQ(f.storage_line_after_delete_all, "Storage used: 0 episodes, 0 B");
}

// Automatic sync never chosen: every 15 minutes once an account is linked.
// The account line: re-authentication wins, blanks are no account, and an
// id is shown as stored.
TEST_F(SettingsDialogTest, AccountPageAndSyncDefault) {
    set("server_account_id", " ann ");
    EXPECT_EQ(form().initial.auto_sync, 1);
    EXPECT_EQ(form().account_status, "Signed in as  ann ");
    set("server_auth_state", "reauth_required");
    EXPECT_EQ(form().account_status, i18n::tr(i18n::ENGLISH, "account.reauth_required"));
    set("server_auth_state", "linked");
    set("server_account_id", "   ");
    EXPECT_EQ(form().account_status, "Not signed in");
    EXPECT_EQ(form().initial.auto_sync, 0);
}

// OK stores every control in its form; only the default speed changed:
// "Settings" is said, the playing speed stays, the effects and the episode
// navigation are applied.
TEST_F(SettingsDialogTest, OkStoresEveryControl) {
    set("queue_move_feedback", "haptic");
    answer_ok([](SettingsOutcome& o) {
        o.values.speed = 5;
        o.values.episode_limit = 2;
        o.values.auto_refresh = 3;
        o.values.auto_sync = 7;
        o.values.notify_new = false;
        o.values.delete_policy = 0;
        o.values.keep_manual = false;
        o.values.move_feedback = 0;
        o.values.confirm_delete = false;
        o.values.episode_nav = false;
        o.values.download_folder = "  /srv/casts \t";
    });
    player->set_speed(1.2f);
    state().on_menu(6003);
    EXPECT_EQ(get("speed"), "1.5");
    EXPECT_EQ(get("episode_list_limit"), "250");
    EXPECT_EQ(get("auto_refresh_minutes"), "60");
    EXPECT_EQ(get("auto_sync_minutes"), "1440");
    EXPECT_EQ(get("notify_new_episodes"), "false");
    EXPECT_EQ(get("download_delete_policy"), "never");
    EXPECT_EQ(get("keep_manual_downloads"), "false");
    EXPECT_EQ(get("queue_move_feedback"), "both");
    EXPECT_EQ(get("confirm_queue_delete"), "false");
    EXPECT_EQ(get("player_episode_nav"), "false");
    EXPECT_EQ(get("download_folder"), "/srv/casts");
    EXPECT_EQ(get("language"), "");
    EXPECT_EQ(state().download_folder, "/srv/casts");
    EXPECT_FLOAT_EQ(player->speed(), 1.2f);
    EXPECT_EQ(said(), "Settings");
    EXPECT_EQ(view->count("update_episode_nav"), 1u);
    EXPECT_EQ(view->count("rebuild_menu_bar"), 0u);
}

// A blank folder field keeps the stored folder and the window's path.
TEST_F(SettingsDialogTest, BlankFolderChangesNothing) {
    const auto before = get("download_folder");
    const std::string window_folder = state().download_folder;
    answer_ok([](SettingsOutcome& o) { o.values.download_folder = " \t "; });
    state().show_settings_dialog();
    EXPECT_EQ(get("download_folder"), before);
    EXPECT_EQ(state().download_folder, window_folder);
    EXPECT_EQ(said(), "Settings");
}

// A failing write of the episode limit (step 4): language and speed stay
// stored, nothing after it is written, the folder of the window stays, and
// the confirmed deletion of every download does not run.
TEST_F(SettingsDialogTest, AFailedWriteStopsTheRest) {
    const std::int64_t p = add_podcast();
    downloaded(p, "one", 10);
    sql("CREATE TRIGGER refuse_insert BEFORE INSERT ON settings WHEN NEW.key = 'episode_list_limit' "
        "BEGIN SELECT RAISE(ABORT, 'Schreiben verweigert'); END;"
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON settings WHEN NEW.key = 'episode_list_limit' "
        "BEGIN SELECT RAISE(ABORT, 'Schreiben verweigert'); END;");
    const std::string window_folder = state().download_folder;
    answer_ok([](SettingsOutcome& o) {
        o.values.download_folder = "/elsewhere";
        o.values.language = 1;
        o.values.speed = 16;
        o.values.episode_limit = 1;
        o.values.auto_refresh = 2;
        o.delete_all = true;
    });
    state().show_settings_dialog();
    EXPECT_EQ(get("download_folder"), "/elsewhere");
    EXPECT_EQ(get("language"), "de");
    EXPECT_EQ(get("speed"), "3");
    EXPECT_EQ(get("auto_refresh_minutes"), std::nullopt);
    EXPECT_THAT(said(), ::testing::HasSubstr("Schreiben verweigert"));
    EXPECT_THAT(said(), ::testing::StartsWith("Error: "));
    EXPECT_EQ(state().lang, i18n::ENGLISH) << "no language switch after a failure";
    EXPECT_EQ(state().download_folder, window_folder);
    EXPECT_EQ(downloaded_count(), 1);
}

// Delete-all confirmed inside the dialog, then Cancel: nothing is deleted
// and nothing stored; with OK every download goes and the count is said
// after the views were reloaded.
TEST_F(SettingsDialogTest, DeleteAllOnlyWithOk) {
    const std::int64_t p = add_podcast();
    for (const char* title : {"a", "b", "c", "d", "e"}) downloaded(p, title, 10);
    dialogs->settings_answer = [](const SettingsForm& f) {
        return SettingsOutcome{.ok = false, .action = AccountAction::None, .values = f.initial, .delete_all = true};
    };
    state().show_settings_dialog();
    EXPECT_EQ(downloaded_count(), 5);
    EXPECT_EQ(get("speed"), std::nullopt);
    EXPECT_THAT(view->status_history, IsEmpty());

    answer_ok([](SettingsOutcome& o) { o.delete_all = true; });
    state().show_settings_dialog();
    EXPECT_EQ(downloaded_count(), 0);
    EXPECT_EQ(said(), "5 downloads deleted");
    EXPECT_EQ(view->count("reload_views"), 1u);
}

// Changing the language switches the window at once (menu bar, labels and
// names), refills the tree and says so in the new language; choosing the
// language that the system gives anyway switches nothing but is stored.
TEST_F(SettingsDialogTest, LanguageSwitch) {
    answer_ok([](SettingsOutcome& o) { o.values.language = 2; });
    state().show_settings_dialog();
    EXPECT_EQ(get("language"), "en");
    EXPECT_EQ(state().lang, i18n::ENGLISH);
    EXPECT_EQ(said(), "Settings");
    EXPECT_EQ(view->count("apply_language"), 0u);

    // With categories loaded, their choice is refilled on the same entry.
    state().discover_categories = {{.id = "55", .name = "News"}, {.id = "77", .name = "Comedy"}};
    state().fill_category_choice();
    view->select_category(1);
    answer_ok([](SettingsOutcome& o) { o.values.language = 1; });
    view->calls.clear();
    state().show_settings_dialog();
    EXPECT_EQ(state().lang, i18n::GERMAN);
    EXPECT_THAT(view->calls, ElementsAre("update_episode_nav", "rebuild_menu_bar", "sync_effect_check_items",
                                         "update_episode_nav", "apply_language 0", "set_category_entries",
                                         "select_category(1)", "fill_library_tree"));
    EXPECT_EQ(said(), i18n::tr(i18n::GERMAN, "settings.language_restart"));

    // Back to the system's language (English).
    answer_ok([](SettingsOutcome& o) { o.values.language = 0; });
    state().show_settings_dialog();
    EXPECT_EQ(get("language"), "");
    EXPECT_EQ(state().lang, i18n::ENGLISH);
    EXPECT_EQ(view->calls.back(), "fill_library_tree");
    EXPECT_EQ(said(), i18n::tr(i18n::ENGLISH, "settings.language_restart"));
}

// An account button ends the dialog without storing its other changes.
// Signing out asks first; No changes nothing and says nothing; Yes signs
// out (also when not signed in) and says so.
TEST_F(SettingsDialogTest, AccountButtonsStoreNothingElse) {
    set("server_account_id", "ann");
    dialogs->settings_answer = [](const SettingsForm& f) {
        SettingsOutcome outcome{.ok = false, .action = AccountAction::SignOut, .values = f.initial, .delete_all = true};
        outcome.values.language = 1;
        return outcome;
    };
    dialogs->confirm_answers = {false, true, true};
    state().show_settings_dialog();
    EXPECT_EQ(get("server_account_id"), "ann");
    EXPECT_THAT(view->status_history, IsEmpty());

    state().show_settings_dialog();
    EXPECT_EQ(get("language"), std::nullopt);
    EXPECT_EQ(get("server_account_id").value_or(""), "");
    EXPECT_EQ(said(), "Not signed in");
    EXPECT_EQ(dialogs->asked[1], "confirm: " + i18n::tr(i18n::ENGLISH, "account.sign_out_confirm"));

    view->status_history.clear();
    state().show_settings_dialog();
    EXPECT_EQ(said(), "Not signed in");
}

// Sign in from the accounts page: the settings changed before are lost, the
// sign-in window opens waiting and a pairing starts. Delete the account asks
// first; No does nothing, Yes while signed out sends no request and says so.
TEST_F(SettingsDialogTest, SignInAndDeleteAccount) {
    dialogs->settings_answer = [](const SettingsForm& f) {
        SettingsOutcome outcome{.ok = false, .action = AccountAction::SignIn, .values = f.initial, .delete_all = false};
        outcome.values.speed = 16;
        return outcome;
    };
    state().show_settings_dialog();
    EXPECT_EQ(get("speed"), std::nullopt);
    EXPECT_TRUE(view->sign_in_shown);
    EXPECT_THAT(view->sign_in_status, ElementsAre(i18n::tr(i18n::ENGLISH, "account.pairing_waiting")));
    EXPECT_EQ(spawner->count("pairing"), 1u);
    spawner->drop_all();

    dialogs->settings_answer = [](const SettingsForm& f) {
        return SettingsOutcome{.ok = false, .action = AccountAction::DeleteAccount, .values = f.initial};
    };
    dialogs->confirm_answers = {false, true};
    state().show_settings_dialog();
    EXPECT_THAT(view->status_history, IsEmpty());
    EXPECT_EQ(dialogs->asked.back(), "confirm: " + i18n::tr(i18n::ENGLISH, "account.delete_account_confirm"));
    state().show_settings_dialog();
    EXPECT_EQ(said(), "Not signed in");
}

}  // namespace
}  // namespace tidelark::ui
