#include "app/ui/window/announcer.h"

#include <gtk/gtk.h>

#include <wx/stattext.h>

#include "app/ui/window/accessible.h"

namespace tidelark::ui {

Announcer::Announcer(wxWindow* parent) : label_(new wxStaticText(parent, wxID_ANY, wxString())) {
    label_->Hide();
    label_->SetName("announcement");
    set_accessible_role(*label_, AccessibleRole::Notification);
}

void Announcer::announce(const wxString& sentence) {
    auto* widget = static_cast<GtkWidget*>(label_->GetHandle());
    // Through GTK, not wx: wx keeps the label hidden for its layout, and the
    // screen reader hears exactly one "showing" per sentence.
    gtk_widget_hide(widget);
    gtk_label_set_text(GTK_LABEL(widget), sentence.utf8_str().data());
    gtk_widget_show(widget);
    gtk_widget_hide(widget);
}

wxString Announcer::last() const {
    auto* widget = static_cast<GtkWidget*>(label_->GetHandle());
    return wxString::FromUTF8(gtk_label_get_text(GTK_LABEL(widget)));
}

}  // namespace tidelark::ui
