#pragma once
// What a screen reader learns about a control. On GTK, wx's window name does
// not reach the accessibility bus; these helpers set both, so tests can find
// a control with FindWindowByName and a screen reader speaks the same name.

#include <wx/string.h>

class wxNotebook;
class wxStaticText;
class wxWindow;

namespace tidelark::ui {

// Roles the window gives controls whose toolkit role would mislead.
enum class AccessibleRole {
    Notification,  // spoken when it becomes showing, without taking focus
    StatusBar,     // found by the screen reader's "read status bar"
    Dialog,        // heard as a dialog with its title, not as a frame
};

// Sets `name` as the window name and as the accessible name of the control.
// A control inside a scrolled window (lists, trees) gets it on the inner view
// too, because that is what takes the focus and is spoken.
void set_accessible_name(wxWindow& window, const wxString& name);

// Sets the accessible role of the control.
void set_accessible_role(wxWindow& window, AccessibleRole role);

// Makes every message box of the toolkit (its native question and message
// windows) a dialog named by its title on the accessibility bus, from now
// on. GTK gives them the role "alert" and the name of their kind
// ("Question"), so the screen reader heard "alert Question" and never the
// title. Call it before the first message box; calling it again does nothing.
void hear_message_boxes_as_dialogs();

// Makes every table cell of the toolkit (the rows of lists and trees) answer
// an empty list when asked for header cells it does not have, from now on.
// GTK answers nothing at all there, and the accessibility bridge then fails
// an assertion ("g_ptr_array_unref: assertion 'array' failed") each time the
// screen reader asks, as Orca does for every row it reads. Call it before
// the first list is created; calling it again does nothing.
void answer_empty_header_cells();

// Sets the text the screen reader speaks as the value of a slider (or
// another control with a value) in place of its number: the speed slider's
// value is a step number, its meaning a speed ("1.5×").
void set_accessible_value_text(wxWindow& window, const wxString& text);

// A notebook that leaves no complaint of GTK behind when it is destroyed
// while a screen reader listens. As each page is removed, GTK 3.24 tells the
// accessibility bus that the page lost its parent; the bus then asks for the
// page's states, and the page's accessible looks for its tab in a notebook
// that no longer holds the page: "gtk_notebook_get_tab_label: assertion
// 'list != NULL' failed", once per page, at every close of a window with a
// notebook. The accessible looks only while tabs are shown, so the notebook
// hides its tabs as it goes.
wxNotebook* accessible_notebook(wxWindow* parent, long style = 0);

// A static text that labels no control. wx on GTK makes every static text
// the label of the next control in the keyboard order, and the screen reader
// then speaks that text in place of the control's own name: a value text
// beside a slider would name the slider.
wxStaticText* unlinked_text(wxWindow* parent, const wxString& text);

}  // namespace tidelark::ui
