#pragma once
// The podcast-settings dialog and the keyboard help on the toolkit: they lay
// out what their forms (app/ui/dialogs/) say, name every control for the
// screen reader, and read the controls back.

#include <cstdint>
#include <string>
#include <string_view>

#include <wx/dialog.h>

#include "app/ui/dialogs/podcast_settings.h"

class wxCheckBox;
class wxChoice;
class wxSlider;
class wxStaticText;
class wxTextCtrl;

namespace tidelark::ui {

// One skip group: heading, value text, minutes slider (0..10), seconds
// slider (0..59). Moving a slider rewrites the value text.
struct SkipGroup {
    wxStaticText* heading = nullptr;
    wxStaticText* value = nullptr;
    wxSlider* minutes = nullptr;
    wxSlider* seconds = nullptr;

    SkipPosition position() const;
};

// Creates the group on `panel` for the stored skip and binds its sliders.
SkipGroup skip_sliders(wxWindow* panel, std::uint8_t lang, std::string_view heading_key, std::int64_t ms);
// Writes the skip the sliders stand for into the value text.
void update_skip_label(const SkipGroup& group, std::uint8_t lang);

class PodcastSettingsDialog final : public wxDialog {
public:
    PodcastSettingsDialog(wxWindow* parent, const PodcastSettingsForm& form);
    PodcastSettingsValues values() const;

private:
    wxChoice* speed_ = nullptr;
    wxChoice* target_ = nullptr;
    wxChoice* download_ = nullptr;
    wxChoice* keep_ = nullptr;
    wxCheckBox* notify_ = nullptr;
    SkipGroup intro_;
    SkipGroup outro_;
};

// The keyboard help: the text read-only and focused, so that a screen
// reader starts at its first line.
class KeyboardHelpDialog final : public wxDialog {
public:
    KeyboardHelpDialog(wxWindow* parent, const std::string& title, const std::string& text, const std::string& ok);
    wxTextCtrl* text() const { return text_; }

private:
    wxTextCtrl* text_ = nullptr;
};

}  // namespace tidelark::ui
