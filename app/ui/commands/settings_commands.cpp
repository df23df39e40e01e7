// The settings command: the dialog over the stored settings, then either
// storing what OK confirmed (in a fixed order, stopping at the first failed
// write) or carrying out the account button that ended the dialog.

#include <functional>
#include <string>

#include "app/i18n/i18n.h"
#include "app/ui/dialogs/settings_dialog.h"
#include "app/ui/state/ui_state.h"
#include "core/library/account.h"
#include "core/library/downloads.h"
#include "core/settings/settings.h"
#include "core/trim.h"

namespace tidelark::ui {

namespace {

// Entry `index` of the table, or `fallback` for no selection or an index beyond it.
template <class Table, class T>
T entry_or(const Table& table, int index, T fallback) {
    return index >= 0 && static_cast<std::size_t>(index) < table.size() ? table[static_cast<std::size_t>(index)]
                                                                          : fallback;
}

}  // namespace

void UiState::show_settings_dialog() {
    const SettingsForm form = settings_form(lang, library, download_folder, clock().unix_now_secs());
    const SettingsOutcome outcome = dialogs().settings(form);
    if (outcome.action != AccountAction::None) {
        run_account_action(outcome.action);
        return;
    }
    if (outcome.ok) apply_settings(form, outcome);
}

void UiState::apply_settings(const SettingsForm& form, const SettingsOutcome& outcome) {
    const SettingsValues& v = outcome.values;
    db::Db& db = library.db;
    const std::string folder(trim_white_space(v.download_folder));
    using settings::DownloadDeletePolicy;
    constexpr std::array<DownloadDeletePolicy, 4> POLICIES{DownloadDeletePolicy::Never, DownloadDeletePolicy::AfterPlayed,
                                                           DownloadDeletePolicy::AfterSevenDays,
                                                           DownloadDeletePolicy::Manual};

    // Each write in order; the first failure is announced and ends the
    // whole application, the deletion of every download included. What was
    // written before it stays written.
    const std::function<Result<void>()> writes[] = {
        [&]() -> Result<void> { return folder.empty() ? Result<void>{} : settings::set_download_folder(db, folder); },
        [&] {
            if (v.language == 1) return settings::set_language(db, Language::German);
            if (v.language == 2) return settings::set_language(db, Language::English);
            return settings::clear_language(db);
        },
        [&] { return settings::set_speed(db, entry_or(settings::SPEED_STEPS, v.speed, 1.0)); },
        [&] { return settings::set_episode_list_limit(db, entry_or(EPISODE_LIMIT_CHOICES, v.episode_limit, std::int64_t{0})); },
        [&] { return settings::set_auto_refresh_minutes(db, entry_or(INTERVAL_CHOICES_MINUTES, v.auto_refresh, std::int64_t{0})); },
        [&] { return settings::set_auto_sync_minutes(db, entry_or(INTERVAL_CHOICES_MINUTES, v.auto_sync, std::int64_t{0})); },
        [&] { return settings::set_notify_new_episodes(db, v.notify_new); },
        [&] {
            return settings::set_download_delete_policy(
                db, entry_or(POLICIES, v.delete_policy, DownloadDeletePolicy::AfterPlayed));
        },
        [&] { return settings::set_keep_manual_downloads(db, v.keep_manual); },
        [&] {
            return settings::set_queue_move_feedback(db, move_feedback_after(form.previous_feedback, v.move_feedback));
        },
        [&] { return settings::set_confirm_queue_delete(db, v.confirm_delete); },
        [&] { return settings::set_bool(db, "player_episode_nav", v.episode_nav); },
        [&]() -> Result<void> {
            auto applied = library::apply_download_policy(library, clock().unix_now_secs(), std::nullopt);
            if (!applied) return tl::unexpected(applied.error());
            return {};
        },
    };
    for (const auto& write : writes) {
        if (auto written = write(); !written) {
            announce_error(written.error());
            return;
        }
    }

    if (!folder.empty()) download_folder = folder;
    apply_audio_effects();
    update_episode_nav();

    const std::uint8_t before = lang;
    lang = i18n::ui_language(library, lang);
    if (lang != before) {
        switch_language();
        fill_library_tree();
        set_status(StatusField::Announcement, tr("settings.language_restart"));
    } else {
        set_status(StatusField::Announcement, tr("settings.title"));
    }

    if (!outcome.delete_all) return;
    const auto deleted = library::delete_all_downloads(library);
    if (!deleted) {
        announce_error(deleted.error());
        return;
    }
    reload_views();
    set_status(StatusField::Announcement, i18n::tr(lang, "settings.downloads_deleted", {{"n", *deleted}}));
}

void UiState::switch_language() {
    // The menu bar, then every label and accessible name of the window; the
    // notebook's page captions keep their language until the next start.
    rebuild_menu_bar();
    view().apply_language(lang);
    // The category labels again, on the same entry.
    if (!discover_categories.empty()) {
        const auto selected = view().category_selection();
        fill_category_choice();
        if (selected) view().select_category(*selected);
    }
}

void UiState::run_account_action(AccountAction action) {
    switch (action) {
    case AccountAction::None:
        return;
    case AccountAction::SignIn:
        start_sign_in();
        return;
    case AccountAction::SignOut:
        if (!dialogs().confirm(tr("app.title"), tr("account.sign_out_confirm"))) return;
        if (auto signed_out = library::sign_out(library.db); !signed_out) {
            announce_error(signed_out.error());
            return;
        }
        set_status(StatusField::Announcement, tr("account.signed_out"));
        return;
    case AccountAction::DeleteAccount:
        if (!dialogs().confirm(tr("app.title"), tr("account.delete_account_confirm"))) return;
        delete_account();
        return;
    }
}

}  // namespace tidelark::ui
