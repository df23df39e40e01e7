// The Discover page's controls and the two side windows bound to their
// handlers. A side window is hidden, never destroyed, when the user closes
// it: its close request is consumed unless the toolkit may not be refused
// (the program is ending).

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include "app/ui/state/discover_handlers.h"
#include "app/ui/state/event_handlers.h"
#include "app/ui/window/context_menu_popup.h"
#include "app/ui/window/event_wiring.h"
#include "app/ui/window/wx_view.h"

namespace tidelark::ui {

namespace {

using Operation = void (UiState::*)();

void bind_operation(wxButton* button, const SharedState& cell, Operation operation) {
    if (button == nullptr) return;
    button->Bind(wxEVT_BUTTON, [cell, operation](wxCommandEvent&) {
        cell->enter([&](UiState& s) { (s.*operation)(); });
    });
}

template <class Handler>
void bind_handler(wxButton* button, const SharedState& cell, Handler handler) {
    if (button == nullptr) return;
    button->Bind(wxEVT_BUTTON, [cell, handler](wxCommandEvent&) { handler(*cell); });
}

// The close request hides the window through `operation`.
void bind_close(wxFrame* frame, const SharedState& cell, Operation operation) {
    if (frame == nullptr) return;
    frame->Bind(wxEVT_CLOSE_WINDOW, [cell, operation](wxCloseEvent& event) {
        if (!event.CanVeto()) {
            event.Skip();
            return;
        }
        event.Veto();
        cell->enter([&](UiState& s) { (s.*operation)(); });
    });
}

}  // namespace

void bind_side_window_events(const SharedState& cell, WxView& view) {
    MainWidgets& w = view.widgets();

    // The Discover page. A plain selection in the results list only marks a
    // result for the three buttons.
    if (w.discover_search_field != nullptr) {
        wxTextCtrl* field = w.discover_search_field;
        field->Bind(wxEVT_TEXT_ENTER, [cell, field](wxCommandEvent&) {
            on_discover_search_enter(*cell, field->GetValue().utf8_string());
        });
    }
    if (w.mode_choice != nullptr) {
        w.mode_choice->Bind(wxEVT_CHOICE, [cell](wxCommandEvent& event) {
            const auto* choice = dynamic_cast<const wxChoice*>(event.GetEventObject());
            on_discover_mode(*cell, choice != nullptr ? choice->GetSelection() : NO_ROW);
        });
    }
    if (w.category_choice != nullptr) {
        w.category_choice->Bind(wxEVT_CHOICE, [cell](wxCommandEvent&) { on_category_choice(*cell); });
    }
    if (w.all_categories_check != nullptr) {
        w.all_categories_check->Bind(wxEVT_CHECKBOX, [cell](wxCommandEvent&) { on_all_categories(*cell); });
    }
    if (w.discover_results_list != nullptr) {
        w.discover_results_list->Bind(wxEVT_LISTBOX_DCLICK, [cell](wxCommandEvent&) { on_discover_preview(*cell); });
    }
    bind_handler(w.preview_button, cell, on_discover_preview);
    bind_handler(w.subscribe_button, cell, on_discover_subscribe);
    bind_handler(w.similar_button, cell, on_discover_similar);

    // The preview window. Its context menu's commands arrive as menu events.
    PreviewWidgets& preview = w.preview;
    if (preview.frame != nullptr) {
        preview.frame->Bind(wxEVT_MENU, [cell](wxCommandEvent& event) { on_preview_menu(*cell, event.GetId()); });
    }
    if (preview.episodes != nullptr && preview.frame != nullptr) {
        wxFrame* frame = preview.frame;
        wxListBox* episodes = preview.episodes;
        episodes->Bind(wxEVT_CONTEXT_MENU, [cell, frame, episodes](wxContextMenuEvent&) {
            show_preview_context_menu(*cell, *frame, episodes);
        });
    }
    if (preview.episodes != nullptr) {
        preview.episodes->Bind(wxEVT_KEY_DOWN, [cell](wxKeyEvent& event) {
            if (!on_preview_key(*cell, event.GetKeyCode())) event.Skip();
        });
    }
    bind_operation(preview.subscribe_button, cell, &UiState::preview_subscribe);
    bind_operation(preview.close_button, cell, &UiState::preview_close);
    bind_close(preview.frame, cell, &UiState::preview_close);

    // The sign-in window.
    PairingWidgets& sign_in = w.pairing;
    bind_operation(sign_in.open_browser_button, cell, &UiState::open_verification_address);
    bind_operation(sign_in.copy_button, cell, &UiState::copy_pairing_code);
    bind_operation(sign_in.close_button, cell, &UiState::close_sign_in_window);
    bind_close(sign_in.frame, cell, &UiState::close_sign_in_window);
}

}  // namespace tidelark::ui
