/*
 * Each field's text lives twice: in wx's own status bar and in a label laid over the field. A text
 * written here or through wx's SetStatusText reaches DoUpdateStatusText, which copies it to the
 * label, and drawing the text is switched off so it does not appear twice. Sizes flow from the bar
 * to the labels after every resize.
 */
#include "app/ui/window/status_bar.h"

#include <wx/stattext.h>

#include "app/ui/window/accessible.h"

namespace tidelark::ui {

AccessibleStatusBar::AccessibleStatusBar(wxWindow* frame, int fields, const wxString& name)
    : wxStatusBar(frame, wxID_ANY, wxSTB_DEFAULT_STYLE, name), announcer_(this) {
    // Kept within 1 and 2, the size of labels_: 0 gives 1 field, 5 gives 2.
    const int count = fields < 1 ? 1 : (fields > 2 ? 2 : fields);
    SetFieldsCount(count);
    for (int i = 0; i < count; ++i) {
        labels_[static_cast<std::size_t>(i)] = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition,
                                                                 wxDefaultSize, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    }
    set_accessible_name(*this, name);
    set_accessible_role(*this, AccessibleRole::StatusBar);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        place_labels();
        // Lets wx's own size handling run as well.
        event.Skip();
    });
    place_labels();
}

void AccessibleStatusBar::set_text(int number, const wxString& text) {
    if (number < 0 || number >= GetFieldsCount()) return;
    SetStatusText(text, number);
    if (number == 0) announcer_.announce(text);
}

wxStaticText* AccessibleStatusBar::field_label(int number) const {
    // The bound is the array's; on a one-field bar, number 1 passes it and answers the null entry.
    if (number < 0 || number >= static_cast<int>(labels_.size())) return nullptr;
    return labels_[static_cast<std::size_t>(number)];
}

void AccessibleStatusBar::DoUpdateStatusText(int number) {
    if (wxStaticText* label = field_label(number)) {
        // The text as data, not markup: "&" and "<" in a title stay as they are.
        if (label->GetLabelText() != GetStatusText(number)) label->SetLabelText(GetStatusText(number));
    }
    wxStatusBar::DoUpdateStatusText(number);
}

void AccessibleStatusBar::DrawFieldText(wxDC&, const wxRect&, int, int) {}

void AccessibleStatusBar::place_labels() {
    for (int i = 0; i < GetFieldsCount(); ++i) {
        wxStaticText* label = field_label(i);
        wxRect rect;
        if (label != nullptr && GetFieldRect(i, rect)) label->SetSize(rect.Deflate(2, 1));
    }
}

}  // namespace tidelark::ui
