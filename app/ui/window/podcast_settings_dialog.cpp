/*
 * Builds both dialogs from texts that arrive ready-made and turns the state of the controls back
 * into plain values. The settings constructor fills the controls from the form's initial values,
 * and values() later reads those same controls, so no second copy of the settings has to be kept
 * in step. In between only the skip sliders react: each move recomputes the text of its own group.
 * The toolkit frees the controls with the dialog, so values() must be called before the dialog is
 * destroyed.
 */
#include "app/ui/window/podcast_settings_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/i18n/i18n.h"
#include "app/i18n/number_texts.h"
#include "app/ui/window/accessible.h"

namespace tidelark::ui {

namespace {

// The texts are UTF-8; the plain wxString conversion would read them in the locale's encoding and
// could garble umlauts.
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

// The items keep the form's order, so an index means the same entry in the form, in SetSelection
// here and in GetSelection in values().
wxChoice* named_choice(wxWindow* panel, const LabelledChoice& choice, int selection) {
    wxArrayString items;
    for (const std::string& item : choice.items) items.push_back(wx(item));
    auto* control = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
    control->SetSelection(selection);
    set_accessible_name(*control, wx(choice.name));
    return control;
}

wxSlider* skip_slider(wxWindow* panel, int value, int maximum, const std::string& name) {
    auto* slider = new wxSlider(panel, wxID_ANY, value, 0, maximum, wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
    set_accessible_name(*slider, wx(name));
    return slider;
}

// The row of OK and Cancel at the bottom right.
wxBoxSizer* button_row(wxWindow* panel, const std::string& ok, const std::string& cancel) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The stock ids let wxDialog close by itself with that id as its modal result. With an empty
    // cancel text only OK is made, and Escape then acts as OK.
    auto* ok_button = new wxButton(panel, wxID_OK, wx(ok));
    ok_button->SetDefault();  // Enter confirms
    row->Add(ok_button, 0, wxALL, 4);
    if (!cancel.empty()) row->Add(new wxButton(panel, wxID_CANCEL, wx(cancel)), 0, wxALL, 4);
    return row;
}

}  // namespace

// A slider that has not been created counts as 0.
SkipPosition SkipGroup::position() const {
    return {.minutes = minutes != nullptr ? minutes->GetValue() : 0,
            .seconds = seconds != nullptr ? seconds->GetValue() : 0};
}

SkipGroup skip_sliders(wxWindow* panel, std::uint8_t lang, std::string_view heading_key, std::int64_t ms) {
    const std::string heading = i18n::tr(lang, heading_key);
    const SkipPosition at = skip_position(ms);
    SkipGroup group;
    // Each slider is heard by its own name: neither text may become its label.
    group.heading = unlinked_text(panel, wx(heading));
    // A negative skip is shown as 0. This first text comes from the stored milliseconds, every
    // later one from the slider positions.
    group.value = unlinked_text(panel, wx(i18n::skip_label(lang, ms < 0 ? 0 : ms)));
    group.minutes = skip_slider(panel, at.minutes, 10, heading + " \u2013 " + i18n::tr(lang, "podcast.skip_minutes"));
    group.seconds = skip_slider(panel, at.seconds, 59, heading + " \u2013 " + i18n::tr(lang, "podcast.skip_seconds"));
    for (wxSlider* slider : {group.minutes, group.seconds}) {
        // The handler keeps its own copy of the four pointers, since the local group is gone when
        // a slider moves. So it is bound only after all of them are set: an earlier copy would
        // still hold nulls.
        slider->Bind(wxEVT_SLIDER, [group, lang](wxCommandEvent&) { update_skip_label(group, lang); });
    }
    return group;
}

void update_skip_label(const SkipGroup& group, std::uint8_t lang) {
    if (group.value != nullptr) group.value->SetLabel(wx(i18n::skip_label(lang, skip_ms(group.position()))));
}

PodcastSettingsDialog::PodcastSettingsDialog(wxWindow* parent, const PodcastSettingsForm& form)
    : wxDialog(parent, wxID_ANY, wx(form.title), wxDefaultPosition, wxSize(520, 620), wxDEFAULT_DIALOG_STYLE) {
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    const PodcastSettingsValues& initial = form.initial;

    // Created in keyboard order; the check box comes before the sliders on
    // the keyboard but sits below them on screen.
    const auto labelled = [&](const LabelledChoice& choice, int selection) {
        column->Add(new wxStaticText(panel, wxID_ANY, wx(choice.label)), 0, wxALL, 4);
        wxChoice* control = named_choice(panel, choice, selection);
        column->Add(control, 0, wxEXPAND | wxALL, 4);
        return control;
    };
    speed_ = labelled(form.speed, initial.speed);
    target_ = labelled(form.target, initial.target);
    download_ = labelled(form.download, initial.download);
    keep_ = labelled(form.keep, initial.keep);
    notify_ = new wxCheckBox(panel, wxID_ANY, wx(form.notify));
    notify_->SetValue(initial.notify);
    set_accessible_name(*notify_, wx(form.notify));
    // skip_sliders takes milliseconds, so the initial position is converted here and split into
    // minutes and seconds again there.
    intro_ = skip_sliders(panel, form.lang, form.intro_heading_key, skip_ms(initial.intro));
    outro_ = skip_sliders(panel, form.lang, form.outro_heading_key, skip_ms(initial.outro));
    for (const SkipGroup& group : {intro_, outro_}) {
        column->Add(group.heading, 0, wxALL, 4);
        column->Add(group.value, 0, wxALL, 4);
        column->Add(group.minutes, 0, wxEXPAND | wxALL, 4);
        column->Add(group.seconds, 0, wxEXPAND | wxALL, 4);
    }
    column->Add(notify_, 0, wxALL, 4);
    column->Add(button_row(panel, form.ok, form.cancel), 0, wxALIGN_RIGHT | wxALL, 4);
    // The panel takes ownership of the sizer. As the dialog's only child it is stretched over the
    // whole client area, so the dialog needs no sizer of its own.
    panel->SetSizer(column);
}

// Reads the controls as they stand, whichever button closed the dialog, so the caller has to check
// for OK before storing the result.
PodcastSettingsValues PodcastSettingsDialog::values() const {
    return {.speed = speed_->GetSelection(),
            .target = target_->GetSelection(),
            .download = download_->GetSelection(),
            .keep = keep_->GetSelection(),
            .notify = notify_->GetValue(),
            .intro = intro_.position(),
            .outro = outro_.position()};
}

KeyboardHelpDialog::KeyboardHelpDialog(wxWindow* parent, const std::string& title, const std::string& text,
                                       const std::string& ok)
    : wxDialog(parent, wxID_ANY, wx(title), wxDefaultPosition, wxSize(560, 640), wxDEFAULT_DIALOG_STYLE) {
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    text_ = new wxTextCtrl(panel, wxID_ANY, wx(text), wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY);
    set_accessible_name(*text_, wx(title));
    // Proportion 1 gives the text all the height the button row leaves.
    column->Add(text_, 1, wxEXPAND | wxALL, 4);
    column->Add(button_row(panel, ok, ""), 0, wxALIGN_RIGHT | wxALL, 4);
    panel->SetSizer(column);
    text_->SetFocus();
}

}  // namespace tidelark::ui
