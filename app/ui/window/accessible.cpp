#include "app/ui/window/accessible.h"

#include <gtk/gtk.h>

#include <wx/window.h>

namespace tidelark::ui {

namespace {

void set_atk_name(GtkWidget* widget, const char* name) {
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name);
}

}  // namespace

void set_accessible_name(wxWindow& window, const wxString& name) {
    window.SetName(name);
    auto* widget = static_cast<GtkWidget*>(window.GetHandle());
    if (widget == nullptr) return;
    const wxScopedCharBuffer utf8 = name.utf8_str();
    set_atk_name(widget, utf8.data());
    // wxListBox and wxDataViewCtrl are a scrolled window around the tree view
    // that takes the focus: the screen reader speaks the inner view's name.
    if (GTK_IS_SCROLLED_WINDOW(widget)) {
        if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(widget))) set_atk_name(inner, utf8.data());
    }
}

void set_accessible_role(wxWindow& window, AccessibleRole role) {
    auto* widget = static_cast<GtkWidget*>(window.GetHandle());
    if (widget == nullptr) return;
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (accessible == nullptr) return;
    switch (role) {
        case AccessibleRole::Notification: atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION); break;
        case AccessibleRole::StatusBar: atk_object_set_role(accessible, ATK_ROLE_STATUSBAR); break;
        case AccessibleRole::Dialog: atk_object_set_role(accessible, ATK_ROLE_DIALOG); break;
    }
}

}  // namespace tidelark::ui
