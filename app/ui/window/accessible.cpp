#include "app/ui/window/accessible.h"

#include <gtk/gtk.h>

#include <wx/window.h>

namespace tidelark::ui {

namespace {

void set_atk_name(GtkWidget* widget, const char* name) {
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_name(accessible, name);
}

// Names every toggle button among the internal children of `widget`, at any depth.
void name_toggle_buttons(GtkWidget* widget, const char* name) {
    if (!GTK_IS_CONTAINER(widget)) return;
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer text) {
            if (GTK_IS_TOGGLE_BUTTON(child)) {
                set_atk_name(child, static_cast<const char*>(text));
            } else {
                name_toggle_buttons(child, static_cast<const char*>(text));
            }
        },
        const_cast<char*>(name));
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
    // A wxChoice is a combo box that hands the focus to an inner, unnamed
    // toggle button (inside a box of its own): named too, the focused object
    // on the bus is the choice.
    if (GTK_IS_COMBO_BOX(widget)) name_toggle_buttons(widget, utf8.data());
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
