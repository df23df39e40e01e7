#include "app/ui/window/accessible.h"

#include <gtk/gtk.h>
#include <gtk/gtk-a11y.h>

#include <map>

#include <wx/notebook.h>
#include <wx/stattext.h>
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

// The object attribute a screen reader speaks as the value's text.
GQuark value_text_quark() {
    static const GQuark quark = g_quark_from_static_string("tidelark-value-text");
    return quark;
}

using GetAttributes = AtkAttributeSet* (*)(AtkObject*);

// The toolkit's own get_attributes of each accessible class given a value text.
std::map<GType, GetAttributes>& own_get_attributes() {
    static std::map<GType, GetAttributes> own;
    return own;
}

// The toolkit's attributes, with "valuetext" added when the object has one.
AtkAttributeSet* attributes_with_value_text(AtkObject* object) {
    AtkAttributeSet* attributes = nullptr;
    for (GType type = G_OBJECT_TYPE(object); type != 0; type = g_type_parent(type)) {
        const auto own = own_get_attributes().find(type);
        if (own == own_get_attributes().end()) continue;
        if (own->second != nullptr) attributes = own->second(object);
        break;
    }
    if (const auto* text = static_cast<const char*>(g_object_get_qdata(G_OBJECT(object), value_text_quark()))) {
        auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
        attribute->name = g_strdup("valuetext");
        attribute->value = g_strdup(text);
        attributes = g_slist_prepend(attributes, attribute);
    }
    return attributes;
}

// Names a native message box by its title and makes it a dialog, as it is
// realized: before it is shown, so the screen reader hears it that way.
gboolean message_box_as_dialog(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
    if (widget == nullptr || !GTK_IS_MESSAGE_DIALOG(widget)) return TRUE;
    if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
        atk_object_set_role(accessible, ATK_ROLE_DIALOG);
        if (const char* title = gtk_window_get_title(GTK_WINDOW(widget)); title != nullptr && *title != '\0') {
            atk_object_set_name(accessible, title);
        }
    }
    return TRUE;  // stays installed
}

using HeaderCells = GPtrArray* (*)(AtkTableCell*);

// The toolkit's own header-cell answers of each table-cell class.
struct OwnHeaderCells {
    HeaderCells column = nullptr;
    HeaderCells row = nullptr;
};
std::map<const AtkTableCellIface*, OwnHeaderCells>& own_header_cells() {
    static std::map<const AtkTableCellIface*, OwnHeaderCells> own;
    return own;
}

// The toolkit's answers for the class of `cell` (or the nearest patched
// class above it).
OwnHeaderCells own_header_cells_of(AtkTableCell* cell) {
    for (GType type = G_OBJECT_TYPE(cell); type != 0; type = g_type_parent(type)) {
        gpointer klass = g_type_class_peek(type);
        if (klass == nullptr) continue;
        const auto* iface = static_cast<const AtkTableCellIface*>(g_type_interface_peek(klass, ATK_TYPE_TABLE_CELL));
        const auto own = own_header_cells().find(iface);
        if (own != own_header_cells().end()) return own->second;
    }
    return {};
}

GPtrArray* empty_when_none(GPtrArray* cells) {
    return cells != nullptr ? cells : g_ptr_array_new_with_free_func(g_object_unref);
}

GPtrArray* column_header_cells(AtkTableCell* cell) {
    const HeaderCells own = own_header_cells_of(cell).column;
    return empty_when_none(own != nullptr ? own(cell) : nullptr);
}

GPtrArray* row_header_cells(AtkTableCell* cell) {
    const HeaderCells own = own_header_cells_of(cell).row;
    return empty_when_none(own != nullptr ? own(cell) : nullptr);
}

// See accessible_notebook.
class AccessibleNotebook final : public wxNotebook {
public:
    AccessibleNotebook(wxWindow* parent, long style)
        : wxNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, style) {}
    // Runs before wx's own destructor removes the pages. A page's accessible
    // looks for its tab only while the notebook shows tabs.
    ~AccessibleNotebook() override {
        if (auto* widget = static_cast<GtkWidget*>(GetHandle()); widget != nullptr && GTK_IS_NOTEBOOK(widget)) {
            gtk_notebook_set_show_tabs(GTK_NOTEBOOK(widget), FALSE);
        }
    }
};

// A static text whose label points at no control (see unlinked_text).
class UnlinkedText final : public wxStaticText {
public:
    UnlinkedText(wxWindow* parent, const wxString& text) : wxStaticText(parent, wxID_ANY, text) {}

protected:
    bool GTKWidgetNeedsMnemonic() const override { return false; }
};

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

void set_accessible_value_text(wxWindow& window, const wxString& text) {
    auto* widget = static_cast<GtkWidget*>(window.GetHandle());
    if (widget == nullptr) return;
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    if (accessible == nullptr) return;
    // ATK has no setter for object attributes: the accessible's class reads
    // the text from the object, once its get_attributes is wrapped.
    // A class made after its parent was wrapped starts out wrapped already.
    const GType type = G_OBJECT_TYPE(accessible);
    auto* klass = ATK_OBJECT_CLASS(g_type_class_peek(type));  // made with the object
    if (klass->get_attributes != attributes_with_value_text) {
        own_get_attributes()[type] = klass->get_attributes;
        klass->get_attributes = attributes_with_value_text;
    }
    g_object_set_qdata_full(G_OBJECT(accessible), value_text_quark(), g_strdup(text.utf8_str().data()), g_free);
}

void hear_message_boxes_as_dialogs() {
    static const bool installed = [] {
        g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, message_box_as_dialog, nullptr,
                                   nullptr);
        return true;
    }();
    (void)installed;
}

void answer_empty_header_cells() {
    // Every cell class of GTK, so that each has its own table patched.
    for (const GType type : {GTK_TYPE_CELL_ACCESSIBLE, GTK_TYPE_RENDERER_CELL_ACCESSIBLE, GTK_TYPE_TEXT_CELL_ACCESSIBLE,
                             GTK_TYPE_BOOLEAN_CELL_ACCESSIBLE, GTK_TYPE_IMAGE_CELL_ACCESSIBLE,
                             GTK_TYPE_CONTAINER_CELL_ACCESSIBLE}) {
        gpointer klass = g_type_class_ref(type);  // kept: the classes outlive every window
        auto* iface = static_cast<AtkTableCellIface*>(g_type_interface_peek(klass, ATK_TYPE_TABLE_CELL));
        // A class made after its parent was patched starts out patched.
        if (iface == nullptr || iface->get_row_header_cells == row_header_cells) continue;
        own_header_cells()[iface] = {iface->get_column_header_cells, iface->get_row_header_cells};
        iface->get_column_header_cells = column_header_cells;
        iface->get_row_header_cells = row_header_cells;
    }
}

wxNotebook* accessible_notebook(wxWindow* parent, long style) { return new AccessibleNotebook(parent, style); }

wxStaticText* unlinked_text(wxWindow* parent, const wxString& text) { return new UnlinkedText(parent, text); }

}  // namespace tidelark::ui
