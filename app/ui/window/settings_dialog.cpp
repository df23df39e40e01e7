/*
 * Builds the dialog's controls from a SettingsForm, fills them from form.initial, and reads them
 * back into a SettingsOutcome after the modal loop. Choices and the speed travel as zero-based
 * positions rather than as texts or factors, so the form's item order has to match what the caller
 * makes of them. The handlers leave their results in action_ and delete_all_, which outcome()
 * copies beside the control values. Since outcome() queries the live controls, it has to run
 * before the dialog is destroyed.
 */
#include "app/ui/window/settings_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/ui/window/accessible.h"
#include "app/ui/window/wx_desktop.h"

namespace tidelark::ui {

namespace {

// The form's strings are UTF-8, so each text passes through here on its way to the toolkit. Bytes
// that are not valid UTF-8 yield an empty wxString.
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

// The notebook is the panel's parent, but the panel becomes a tab only with AddPage at the end of
// the constructor. The sizer is set here because add() fetches it from the panel.
wxPanel* page(wxNotebook* notebook) {
    auto* panel = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    panel->SetSizer(new wxBoxSizer(wxVERTICAL));
    return panel;
}

wxStaticText* caption(wxWindow* panel, const std::string& text) { return new wxStaticText(panel, wxID_ANY, wx(text)); }

// The visible caption is a separate static text, so the control is given form.label as its
// accessible name. A selection of -1 (wxNOT_FOUND) leaves no item selected.
wxChoice* choice(wxWindow* panel, const SettingsChoice& form, int selection) {
    wxArrayString items;
    for (const std::string& item : form.items) items.push_back(wx(item));
    auto* control = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
    control->SetSelection(selection);
    set_accessible_name(*control, wx(form.label));
    return control;
}

wxCheckBox* check_box(wxWindow* panel, const std::string& label, bool value) {
    auto* box = new wxCheckBox(panel, wxID_ANY, wx(label));
    box->SetValue(value);
    set_accessible_name(*box, wx(label));
    return box;
}

wxButton* button(wxWindow* panel, const std::string& label) {
    auto* control = new wxButton(panel, wxID_ANY, wx(label));
    set_accessible_name(*control, wx(label));
    return control;
}

// Texts, check boxes and buttons keep their size; choices, fields and
// sliders take the page's width.
void add(wxWindow* panel, wxWindow* control, bool wide = false) {
    // Proportion 0 keeps the control's height in the vertical sizer, so wxEXPAND stretches only
    // its width.
    panel->GetSizer()->Add(control, 0, wide ? (wxEXPAND | wxALL) : wxALL, 4);
}

}  // namespace

// The form is copied into form_ because the delete-all handler needs its texts after the
// constructor has returned.
SettingsDialog::SettingsDialog(wxWindow* parent, const SettingsForm& form)
    : wxDialog(parent, wxID_ANY, wx(form.title), wxDefaultPosition, wxSize(560, 640), wxDEFAULT_DIALOG_STYLE),
      form_(form) {
    const SettingsValues& v = form.initial;
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    notebook_ = accessible_notebook(panel);
    wxPanel* general = page(notebook_);
    wxPanel* playback = page(notebook_);
    wxPanel* updates = page(notebook_);
    wxPanel* downloads = page(notebook_);
    wxPanel* accounts = page(notebook_);

    // Controls are created page by page in keyboard order. On the general
    // page the confirmation box comes right after the language on the
    // keyboard, though the episode limit sits between them on screen.
    wxStaticText* language_caption = caption(general, form.language.label);
    language_ = choice(general, form.language, v.language);
    confirm_delete_ = check_box(general, form.confirm_delete, v.confirm_delete);
    wxStaticText* limit_caption = caption(general, form.episode_limit.label);
    episode_limit_ = choice(general, form.episode_limit, v.episode_limit);

    // The slider is heard by its own name and with the speed as its value;
    // neither text beside it may become its label.
    wxStaticText* speed_caption = unlinked_text(playback, wx(form.default_speed));
    speed_value_ = unlinked_text(playback, wx(speed_value_text(v.speed)));
    // The slider moves over positions in SPEED_STEPS, not over speeds: with n steps it runs from 0
    // to n - 1, and v.speed is such a position.
    speed_ = new wxSlider(playback, wxID_ANY, v.speed, 0, static_cast<int>(settings::SPEED_STEPS.size()) - 1,
                          wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
    set_accessible_name(*speed_, wx(form.default_speed));
    // Set once here because the handler runs only when the slider is moved; otherwise the first
    // focus would not give the speed's text.
    set_accessible_value_text(*speed_, speed_value_->GetLabel());
    episode_nav_ = check_box(playback, form.episode_nav, v.episode_nav);
    auto* nav_hint = caption(playback, form.episode_nav_hint);
    // Breaks the hint into lines of at most 500 pixels, which fits the dialog's width of 560.
    nav_hint->Wrap(500);
    wxStaticText* feedback_caption = caption(playback, form.move_feedback.label);
    move_feedback_ = choice(playback, form.move_feedback, v.move_feedback);

    wxStaticText* last_refresh = caption(updates, form.last_refresh);
    wxStaticText* refresh_caption = caption(updates, form.auto_refresh.label);
    auto_refresh_ = choice(updates, form.auto_refresh, v.auto_refresh);
    wxStaticText* sync_caption = caption(updates, form.auto_sync.label);
    auto_sync_ = choice(updates, form.auto_sync, v.auto_sync);
    notify_new_ = check_box(updates, form.notify_new, v.notify_new);

    wxStaticText* folder_caption = caption(downloads, form.download_folder);
    download_folder_ = new wxTextCtrl(downloads, wxID_ANY, wx(v.download_folder));
    set_accessible_name(*download_folder_, wx(form.download_folder));
    storage_ = caption(downloads, form.storage_line);
    delete_all_button_ = button(downloads, form.delete_all);
    delete_all_button_->Enable(form.delete_all_enabled);
    wxStaticText* policy_caption = caption(downloads, form.delete_policy.label);
    delete_policy_ = choice(downloads, form.delete_policy, v.delete_policy);
    keep_manual_ = check_box(downloads, form.keep_manual, v.keep_manual);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok_button = new wxButton(panel, wxID_OK, wx(form.ok));
    ok_button->SetDefault();  // Enter confirms
    buttons->Add(ok_button, 0, wxALL, 4);
    // OK and Cancel need no Bind: wxDialog itself ends the modal loop for these two standard ids,
    // and outcome() tells them apart by the id returned.
    buttons->Add(new wxButton(panel, wxID_CANCEL, wx(form.cancel)), 0, wxALL, 4);

    // The order of this list is the order on screen, independent of the creation order above. The
    // casts give the braced list one element type, which the loop needs.
    for (wxWindow* control : {static_cast<wxWindow*>(language_caption), static_cast<wxWindow*>(language_),
                              static_cast<wxWindow*>(limit_caption), static_cast<wxWindow*>(episode_limit_),
                              static_cast<wxWindow*>(confirm_delete_)}) {
        add(general, control, control == language_ || control == episode_limit_);
    }
    for (wxWindow* control :
         {static_cast<wxWindow*>(speed_caption), static_cast<wxWindow*>(speed_value_), static_cast<wxWindow*>(speed_),
          static_cast<wxWindow*>(episode_nav_), static_cast<wxWindow*>(nav_hint),
          static_cast<wxWindow*>(feedback_caption), static_cast<wxWindow*>(move_feedback_)}) {
        add(playback, control, control == speed_ || control == move_feedback_);
    }
    for (wxWindow* control : {static_cast<wxWindow*>(last_refresh), static_cast<wxWindow*>(refresh_caption),
                              static_cast<wxWindow*>(auto_refresh_), static_cast<wxWindow*>(sync_caption),
                              static_cast<wxWindow*>(auto_sync_), static_cast<wxWindow*>(notify_new_)}) {
        add(updates, control, control == auto_refresh_ || control == auto_sync_);
    }
    for (wxWindow* control :
         {static_cast<wxWindow*>(folder_caption), static_cast<wxWindow*>(download_folder_),
          static_cast<wxWindow*>(storage_), static_cast<wxWindow*>(delete_all_button_),
          static_cast<wxWindow*>(policy_caption), static_cast<wxWindow*>(delete_policy_),
          static_cast<wxWindow*>(keep_manual_)}) {
        add(downloads, control, control == download_folder_ || control == delete_policy_);
    }

    // Controls inside the box are created as children of the static box itself, not of the page,
    // as wxStaticBoxSizer expects.
    auto* box = new wxStaticBoxSizer(wxVERTICAL, accounts, wx(form.account_section));
    wxWindow* owner = box->GetStaticBox();
    const auto in_box = [&](wxWindow* control) { box->Add(control, 0, wxALL, 4); };
    in_box(caption(owner, form.account_status));
    in_box(caption(owner, form.pending_changes));
    in_box(caption(owner, form.last_sync));
    for (const auto& [label, action] : {std::pair{&form.sign_in, AccountAction::SignIn},
                                        std::pair{&form.sign_out, AccountAction::SignOut},
                                        std::pair{&form.delete_account, AccountAction::DeleteAccount}}) {
        wxButton* account_button = button(owner, *label);
        // The list of pairs lives only as long as the loop, so the lambda keeps its own copy of
        // the action.
        account_button->Bind(wxEVT_BUTTON, [this, action = action](wxCommandEvent&) { on_account_action(action); });
        in_box(account_button);
    }
    for (const auto& [label, url] : {std::pair{&form.privacy, form.privacy_url}, std::pair{&form.imprint, form.imprint_url}}) {
        wxButton* legal = button(owner, *label);
        // The address is copied into the lambda, so the button does not depend on the caller's
        // form staying alive.
        legal->Bind(wxEVT_BUTTON, [url = url](wxCommandEvent&) { on_legal_link(url); });
        in_box(legal);
    }
    accounts->GetSizer()->Add(box, 0, wxEXPAND | wxALL, 4);

    speed_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { on_default_speed_changed(); });
    delete_all_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_delete_all_downloads(); });

    wxPanel* pages[] = {general, playback, updates, downloads, accounts};
    // Titles and panels are paired by position, so the array above has to follow the order of
    // form.pages. The first page is the one selected on opening.
    for (std::size_t i = 0; i < form.pages.size(); ++i) notebook_->AddPage(pages[i], wx(form.pages[i]), i == 0);
    column->Add(notebook_, 1, wxEXPAND | wxALL, 4);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
    // The dialog has no sizer of its own: a top-level window stretches its only child over the
    // client area, so further controls belong inside this panel.
    panel->SetSizer(column);
}

// The values are filled in whatever the result, and delete_all can be true although the user then
// cancelled, so the caller has to check ok before applying them. After an account button, ok is
// false while action names the button.
SettingsOutcome SettingsDialog::outcome(int result) const {
    SettingsOutcome out;
    out.ok = result == wxID_OK;
    out.action = action_;
    out.delete_all = delete_all_;
    SettingsValues& v = out.values;
    v.language = language_->GetSelection();
    v.episode_limit = episode_limit_->GetSelection();
    v.confirm_delete = confirm_delete_->GetValue();
    // The slider's position, not the speed: the third step comes back as 2.
    v.speed = speed_->GetValue();
    v.episode_nav = episode_nav_->GetValue();
    v.move_feedback = move_feedback_->GetSelection();
    v.auto_refresh = auto_refresh_->GetSelection();
    v.auto_sync = auto_sync_->GetSelection();
    v.notify_new = notify_new_->GetValue();
    v.download_folder = download_folder_->GetValue().utf8_string();
    v.delete_policy = delete_policy_->GetSelection();
    v.keep_manual = keep_manual_->GetValue();
    return out;
}

void SettingsDialog::on_default_speed_changed() {
    const wxString text = wx(speed_value_text(speed_->GetValue()));
    speed_value_->SetLabel(text);
    set_accessible_value_text(*speed_, text);
}

void SettingsDialog::on_delete_all_downloads() {
    wxMessageDialog question(this, wx(form_.delete_all_confirm), wx(form_.question_caption), wxYES_NO);
    // Any answer but Yes leaves the request, the button and the storage text as they were.
    if (question.ShowModal() != wxID_YES) return;
    delete_all_ = true;
    // The request cannot be withdrawn within the dialog, so the button stays disabled and the
    // question is not asked twice.
    delete_all_button_->Disable();
    storage_->SetLabel(wx(form_.storage_line_after_delete_all));
}

void SettingsDialog::on_account_action(AccountAction action) {
    // Stored before the loop ends, so that outcome() finds it: pressing sign-in gives ok = false
    // with action = SignIn.
    action_ = action;
    EndModal(wxID_CANCEL);
}

void on_legal_link(const std::string& url) {
    // An address that fails the check is ignored without a message.
    if (is_web_address(url)) wxLaunchDefaultBrowser(wx(url));
}

}  // namespace tidelark::ui
