#pragma once
// Speaks a sentence through the screen reader without moving the focus.
//
// Changing the text of a visible label or a status bar is silent for Orca;
// an object of role notification that becomes showing is spoken. So the
// announcer is a hidden label of that role which, per sentence, gets the text
// and is shown and hidden again with GTK's own calls (wx's Show and Hide send
// extra events and make the sentence be spoken twice).

#include <wx/string.h>

class wxStaticText;
class wxWindow;

namespace tidelark::ui {

class Announcer {
public:
    // Creates the hidden label as a child of `parent`.
    explicit Announcer(wxWindow* parent);

    // Speaks `sentence` once; the same sentence again is spoken again.
    void announce(const wxString& sentence);

    // The sentence last announced.
    wxString last() const;

    wxStaticText* control() const { return label_; }

private:
    wxStaticText* label_;  // owned by its parent window
};

}  // namespace tidelark::ui
