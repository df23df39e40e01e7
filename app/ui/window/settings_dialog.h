#pragma once
// The settings dialog on the toolkit: five notebook pages laid out from the
// form (app/ui/dialogs/settings_dialog.h), every input control named for
// the screen reader. Its handlers touch only the dialog's own controls and
// cells: the speed text follows the slider, delete-all asks and then only
// notes the request, an account button ends the dialog with its action, and
// the legal buttons open their pages in the browser.

#include <string>

#include <wx/dialog.h>

#include "app/ui/dialogs/settings_dialog.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxNotebook;
class wxSlider;
class wxStaticText;
class wxTextCtrl;

namespace tidelark::ui {

class SettingsDialog final : public wxDialog {
public:
    SettingsDialog(wxWindow* parent, const SettingsForm& form);

    // The outcome once the modal loop has returned `result`.
    SettingsOutcome outcome(int result) const;

    wxNotebook* notebook() const { return notebook_; }

private:
    // The slider's speed into its value text.
    void on_default_speed_changed();
    // Asks, then notes the request, disables the button and shows the
    // storage as empty; nothing is deleted before OK.
    void on_delete_all_downloads();
    // Notes the action and ends the dialog as cancelled.
    void on_account_action(AccountAction action);

    SettingsForm form_;
    AccountAction action_ = AccountAction::None;
    bool delete_all_ = false;

    wxNotebook* notebook_ = nullptr;
    wxChoice* language_ = nullptr;
    wxCheckBox* confirm_delete_ = nullptr;
    wxChoice* episode_limit_ = nullptr;
    wxStaticText* speed_value_ = nullptr;
    wxSlider* speed_ = nullptr;
    wxCheckBox* episode_nav_ = nullptr;
    wxChoice* move_feedback_ = nullptr;
    wxChoice* auto_refresh_ = nullptr;
    wxChoice* auto_sync_ = nullptr;
    wxCheckBox* notify_new_ = nullptr;
    wxTextCtrl* download_folder_ = nullptr;
    wxStaticText* storage_ = nullptr;
    wxButton* delete_all_button_ = nullptr;
    wxChoice* delete_policy_ = nullptr;
    wxCheckBox* keep_manual_ = nullptr;
};

// Opens a legal page in the system browser (web addresses only).
void on_legal_link(const std::string& url);

}  // namespace tidelark::ui
