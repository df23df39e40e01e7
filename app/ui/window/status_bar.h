#pragma once
// The main frame's status bar as a screen reader can read it.
//
// wx draws its status bar itself on GTK, so on the accessibility bus it is an
// empty panel and the screen reader's "read status bar" finds nothing. This
// one keeps wx's status bar (fields, frame layout, GetStatusText) but shows
// each field's text in a native label inside it, and the bar itself carries
// the status-bar role. Every text written to field 0 is an announcement and is
// also spoken through the announcer, since a changed label alone is silent.

#include <array>

#include <wx/statusbr.h>

#include "app/ui/window/announcer.h"

class wxStaticText;

namespace tidelark::ui {

class AccessibleStatusBar final : public wxStatusBar {
public:
    // A bar of `fields` fields (1 or 2) named `name`, to be set on `frame`
    // with SetStatusBar.
    AccessibleStatusBar(wxWindow* frame, int fields, const wxString& name);

    // Writes a field; a text for field 0 is also spoken, even when it did
    // not change (the same result of a repeated action is news again). wx's
    // own SetStatusText updates the labels but speaks nothing.
    void set_text(int number, const wxString& text);

    // The native label of a field (for tests and the accessibility bus).
    wxStaticText* field_label(int number) const;

    const Announcer& announcer() const { return announcer_; }

protected:
    void DoUpdateStatusText(int number) override;
    // The labels show the text; the bar draws only its frame.
    void DrawFieldText(wxDC& dc, const wxRect& rect, int number, int text_height) override;

private:
    void place_labels();

    std::array<wxStaticText*, 2> labels_{};
    Announcer announcer_;
};

}  // namespace tidelark::ui
