#include "app/ui/window/event_wiring.h"

#include <initializer_list>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include "app/ui/state/event_handlers.h"
#include "app/ui/window/command_keys.h"
#include "app/ui/window/context_menu_popup.h"
#include "app/ui/window/wx_view.h"

namespace tidelark::ui {

namespace {

// The selected row of the list that sent the event; NO_ROW without one.
int selected_row(const wxEvent& event) {
    const auto* list = dynamic_cast<const wxListBox*>(event.GetEventObject());
    return list != nullptr ? list->GetSelection() : NO_ROW;
}

int slider_value(const wxEvent& event) {
    const auto* slider = dynamic_cast<const wxSlider*>(event.GetEventObject());
    return slider != nullptr ? slider->GetValue() : 0;
}

int choice_index(const wxEvent& event) {
    const auto* choice = dynamic_cast<const wxChoice*>(event.GetEventObject());
    return choice != nullptr ? choice->GetSelection() : wxNOT_FOUND;
}

// A key handler: an owned key is consumed, any other goes on to the control.
template <class Control, class Handler>
void bind_keys(Control* control, Handler owns) {
    if (control == nullptr) return;
    control->Bind(wxEVT_KEY_DOWN, [owns](wxKeyEvent& event) {
        if (!owns(event)) event.Skip();
    });
}

// A key of the command table runs its command before the focused control
// can take it (see command_keys.h), as the menu would: not while the menu's
// item is disabled, and consumed either way. False for any other key.
bool run_command_key(StateCell& cell, const wxFrame* frame, const wxKeyEvent& event) {
    const auto id = command_for_key(event.GetModifiers(), event.GetKeyCode());
    if (!id) return false;
    const wxMenuBar* menu_bar = frame != nullptr ? frame->GetMenuBar() : nullptr;
    if (const wxMenuItem* item = menu_bar != nullptr ? menu_bar->FindItem(*id) : nullptr;
        item != nullptr && !item->IsEnabled()) {
        return true;
    }
    cell.enter([&](UiState& s) { s.on_menu(*id); });
    return true;
}

void bind_command_keys(wxWindow* control, const SharedState& cell, const wxFrame* frame) {
    bind_keys(control, [cell, frame](const wxKeyEvent& event) { return run_command_key(*cell, frame, event); });
}

// A text field keeps its word and line moves (Ctrl+Left/Right/Home/End, with
// Shift to select) and hands the command table's other keys to the commands:
// without this, Ctrl+Up/Down and Ctrl+PgUp/PgDn moved the focus out of the
// field instead of changing the volume or speed.
void bind_text_field_command_keys(wxWindow* field, const SharedState& cell, const wxFrame* frame) {
    bind_keys(field, [cell, frame](const wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        const bool editing = event.ControlDown() && !event.AltDown() &&
                             (key == WXK_LEFT || key == WXK_RIGHT || key == WXK_HOME || key == WXK_END);
        return !editing && run_command_key(*cell, frame, event);
    });
}

template <class Handler>
void bind_button(wxButton* button, const SharedState& cell, Handler handler) {
    if (button == nullptr) return;
    button->Bind(wxEVT_BUTTON, [cell, handler](wxCommandEvent&) { handler(*cell); });
}

}  // namespace

void bind_events(const SharedState& cell, WxView& view) {
    MainWidgets& w = view.widgets();
    bind_detail_events(cell, view.detail());

    // Menu items, their accelerators and the popup menus over the window's controls.
    if (w.frame != nullptr) {
        w.frame->Bind(wxEVT_MENU, [cell](wxCommandEvent& event) {
            cell->enter([&](UiState& s) { s.on_menu(event.GetId()); });
        });
        // Rises to the frame from the queue list, the inbox list and the tree.
        wxFrame* frame = w.frame;
        const wxNotebook* notebook = w.notebook;
        w.frame->Bind(wxEVT_CONTEXT_MENU, [cell, frame, notebook](wxContextMenuEvent&) {
            show_main_context_menu(*cell, *frame, notebook);
        });
    }

    // A page the user moves to (Ctrl+Tab, a click on its tab) makes the row
    // its list shows selected the selection. The commands that change the
    // page follow it themselves, with the state still theirs.
    if (w.notebook != nullptr) {
        w.notebook->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [cell](wxBookCtrlEvent& event) {
            event.Skip();
            if (!cell->borrowed()) cell->enter([](UiState& s) { s.follow_page_selection(); });
        });
    }

    // Library tree. The tree model lives in the view, which reads an item's meaning.
    if (w.tree != nullptr) {
        LibraryTree* tree = &view.tree();
        w.tree->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [cell, tree](wxDataViewEvent& event) {
            if (!event.GetItem().IsOk()) return;
            on_tree_selection(*cell, tree->item_data(event.GetItem()));
        });
        w.tree->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [cell, tree](wxDataViewEvent& event) {
            if (!event.GetItem().IsOk()) return;
            on_tree_activated(*cell, tree->item_data(event.GetItem()));
        });
        w.tree->Bind(wxEVT_DATAVIEW_ITEM_EXPANDING, [cell, tree](wxDataViewEvent& event) {
            event.Skip();  // the tree opens the item itself
            if (!event.GetItem().IsOk()) return;
            on_tree_expanding(*cell, tree->item_data(event.GetItem()));
        });
        bind_keys(w.tree, [cell](wxKeyEvent& event) { return on_tree_key(*cell, event.GetKeyCode()); });
    }
    if (w.filter_choice != nullptr) {
        w.filter_choice->Bind(wxEVT_CHOICE,
                              [cell](wxCommandEvent& event) { on_filter_choice(*cell, choice_index(event)); });
    }
    if (w.library_search_field != nullptr) {
        wxTextCtrl* field = w.library_search_field;
        field->Bind(wxEVT_TEXT_ENTER, [cell, field](wxCommandEvent&) {
            on_library_search(*cell, std::string(field->GetValue().utf8_str()));
        });
    }

    // The controls the keyboard can be in hand the command table's keys to
    // the commands before their own key handling sees them.
    for (wxWindow* control : std::initializer_list<wxWindow*>{
             w.tree, w.queue_list, w.inbox_list, w.filter_choice, w.notebook, w.mode_choice, w.category_choice,
             w.all_categories_check, w.discover_results_list, w.preview_button, w.subscribe_button, w.similar_button,
             w.detail_links, w.previous_button, w.back_button, w.play_button, w.pause_button, w.forward_button,
             w.next_button, w.volume_slider, w.speed_slider}) {
        bind_command_keys(control, cell, w.frame);
    }
    bind_text_field_command_keys(w.library_search_field, cell, w.frame);
    bind_text_field_command_keys(w.discover_search_field, cell, w.frame);

    // Queue and inbox lists.
    if (w.queue_list != nullptr) {
        w.queue_list->Bind(wxEVT_LISTBOX,
                           [cell](wxCommandEvent& event) { on_queue_selection(*cell, selected_row(event)); });
        w.queue_list->Bind(wxEVT_LISTBOX_DCLICK,
                           [cell](wxCommandEvent& event) { on_queue_activated(*cell, selected_row(event)); });
        bind_keys(w.queue_list,
                  [cell](wxKeyEvent& event) { return on_queue_key(*cell, event.GetKeyCode(), selected_row(event)); });
    }
    if (w.inbox_list != nullptr) {
        w.inbox_list->Bind(wxEVT_LISTBOX_DCLICK,
                           [cell](wxCommandEvent& event) { on_inbox_activated(*cell, selected_row(event)); });
        w.inbox_list->Bind(wxEVT_LISTBOX,
                           [cell](wxCommandEvent& event) { on_inbox_selection(*cell, selected_row(event)); });
        bind_keys(w.inbox_list,
                  [cell](wxKeyEvent& event) { return on_inbox_key(*cell, event.GetKeyCode(), selected_row(event)); });
    }

    // Player row.
    bind_button(w.play_button, cell, on_play_button);
    bind_button(w.pause_button, cell, on_pause_button);
    bind_button(w.back_button, cell, on_back_button);
    bind_button(w.forward_button, cell, on_forward_button);
    bind_button(w.previous_button, cell, on_previous_button);
    bind_button(w.next_button, cell, on_next_button);
    if (w.volume_slider != nullptr) {
        w.volume_slider->Bind(wxEVT_SLIDER,
                              [cell](wxCommandEvent& event) { on_volume_slider(*cell, slider_value(event)); });
    }
    if (w.speed_slider != nullptr) {
        w.speed_slider->Bind(wxEVT_SLIDER,
                             [cell](wxCommandEvent& event) { on_speed_slider(*cell, slider_value(event)); });
    }
    if (w.position_slider != nullptr) {
        // The command keys first: Ctrl+Left is "back 15 s" here too, not the slider's Left.
        const wxFrame* frame = w.frame;
        bind_keys(w.position_slider, [cell, frame](wxKeyEvent& event) {
            return run_command_key(*cell, frame, event) || on_position_key(*cell, event.GetKeyCode());
        });
        w.position_slider->Bind(wxEVT_SLIDER,
                                [cell](wxCommandEvent& event) { on_position_slider(*cell, slider_value(event)); });
    }

    bind_side_window_events(cell, view);
}

}  // namespace tidelark::ui
