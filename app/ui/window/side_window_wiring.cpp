// The Discover page's controls and the two side windows bound to their
// handlers. A side window is hidden, never destroyed, when the user closes
// it: its close request is consumed unless the toolkit may not be refused
// (the program is ending).

#include <wx/button.h>
#include <wx/frame.h>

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
    PairingWidgets& sign_in = view.widgets().pairing;
    bind_operation(sign_in.open_browser_button, cell, &UiState::open_verification_address);
    bind_operation(sign_in.copy_button, cell, &UiState::copy_pairing_code);
    bind_operation(sign_in.close_button, cell, &UiState::close_sign_in_window);
    bind_close(sign_in.frame, cell, &UiState::close_sign_in_window);
}

}  // namespace tidelark::ui
