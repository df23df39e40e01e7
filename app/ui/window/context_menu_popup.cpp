/*
 * Turns the selected tab or episode row into an optional value, has the state side choose the
 * items from it and the cell, and shows them as a native menu, or none if it returns no list.
 */
#include "app/ui/window/context_menu_popup.h"

#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/notebook.h>

namespace tidelark::ui {

void popup_context_menu(wxWindow& window, const std::vector<ContextMenuItem>& items) {
    wxMenu menu;
    for (const ContextMenuItem& item : items) menu.Append(item.id, wxString::FromUTF8(item.label));
    // Runs its own event loop; the chosen command takes the state from there,
    // which the caller has given back already.
    window.PopupMenu(&menu);
}

void show_main_context_menu(StateCell& cell, wxWindow& frame, const wxNotebook* notebook) {
    std::optional<Page> page;
    if (notebook != nullptr) {
        const int selected = notebook->GetSelection();
        // The tab index is cast straight to Page, so the tabs must keep the enumerators' order.
        if (selected >= 0 && selected <= static_cast<int>(Page::Discover)) page = static_cast<Page>(selected);
    }
    if (const auto items = main_context_menu(cell, page)) popup_context_menu(frame, *items);
}

void show_preview_context_menu(StateCell& cell, wxWindow& preview_frame, const wxListBox* episodes) {
    std::optional<std::size_t> row;
    // wxNOT_FOUND is -1 and would become a huge row number as size_t.
    if (episodes != nullptr && episodes->GetSelection() != wxNOT_FOUND) {
        row = static_cast<std::size_t>(episodes->GetSelection());
    }
    if (const auto items = preview_context_menu(cell, row)) popup_context_menu(preview_frame, *items);
}

}  // namespace tidelark::ui
