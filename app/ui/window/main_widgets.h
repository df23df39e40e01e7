#pragma once
// The controls of the main window and of its two hidden side windows (the
// discover preview and the pairing window), created in the order and layout
// the window is specified with. Every control gets its translated name for wx
// and for the accessibility bus at creation; `apply_language` renames them
// all after a language change.

#include <cstdint>
#include <string>

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxDataViewTreeCtrl;
class wxFrame;
class wxListBox;
class wxNotebook;
class wxPanel;
class wxSlider;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
class wxBitmap;
class wxWindow;

namespace tidelark::ui {

class AccessibleStatusBar;

// The discover preview window (hidden until a preview is shown).
struct PreviewWidgets {
    wxFrame* frame = nullptr;
    AccessibleStatusBar* status_bar = nullptr;  // 1 field, "preview_status"
    wxTextCtrl* description = nullptr;
    wxListBox* episodes = nullptr;
    wxButton* subscribe_button = nullptr;
    wxButton* close_button = nullptr;
};

// The pairing window (hidden until a sign-in starts).
struct PairingWidgets {
    wxFrame* frame = nullptr;
    AccessibleStatusBar* status_bar = nullptr;  // 1 field, "signin_status"
    wxStaticText* code_caption = nullptr;
    wxTextCtrl* code_field = nullptr;
    wxButton* open_browser_button = nullptr;
    wxButton* copy_button = nullptr;
    wxButton* close_button = nullptr;
};

struct MainWidgets {
    wxFrame* frame = nullptr;
    AccessibleStatusBar* status_bar = nullptr;  // 2 fields, "status"
    wxPanel* panel = nullptr;
    wxBoxSizer* main_sizer = nullptr;
    wxNotebook* notebook = nullptr;
    wxPanel* queue_page = nullptr;
    wxPanel* inbox_page = nullptr;
    wxPanel* library_page = nullptr;
    wxPanel* discover_page = nullptr;

    wxListBox* queue_list = nullptr;
    wxListBox* inbox_list = nullptr;

    wxStaticText* library_search_caption = nullptr;
    wxTextCtrl* library_search_field = nullptr;
    wxChoice* filter_choice = nullptr;
    wxDataViewTreeCtrl* tree = nullptr;

    wxStaticText* mode_caption = nullptr;
    wxChoice* mode_choice = nullptr;
    wxChoice* category_choice = nullptr;
    wxCheckBox* all_categories_check = nullptr;
    wxTextCtrl* discover_search_field = nullptr;
    wxListBox* discover_results_list = nullptr;
    wxButton* preview_button = nullptr;
    wxButton* subscribe_button = nullptr;
    wxButton* similar_button = nullptr;

    // The detail pane's control (the web view or its text fallback), and the
    // links list of the text fallback (null with the web view).
    wxWindow* detail = nullptr;
    wxListBox* detail_links = nullptr;

    wxStaticBitmap* artwork_bitmap = nullptr;
    wxStaticText* position_caption = nullptr;
    wxSlider* position_slider = nullptr;
    wxStaticText* position_label = nullptr;

    wxButton* previous_button = nullptr;
    wxButton* back_button = nullptr;
    wxButton* play_button = nullptr;
    wxButton* pause_button = nullptr;
    wxButton* forward_button = nullptr;
    wxButton* next_button = nullptr;
    wxStaticText* volume_caption = nullptr;
    wxSlider* volume_slider = nullptr;
    wxStaticText* speed_caption = nullptr;
    wxSlider* speed_slider = nullptr;

    PreviewWidgets preview;
    PairingWidgets pairing;
};

// The side of the now-playing cover's square; a larger picture is scaled down into it.
inline constexpr int COVER_SIZE = 48;

// The fully transparent 48 × 48 picture shown when no cover is known.
wxBitmap placeholder_bitmap();

// Creates the main frame with its status bar, the panel, the notebook with
// its four pages, and the two player rows, in the language `lang` with the
// stored volume (0..100) and the index of the stored speed (0..16). The
// detail pane goes between the notebook and the player rows: `detail_place`
// is called with the panel and the main sizer at that point and returns the
// pane's control. The frame is not shown.
template <class DetailPlace>
MainWidgets create_main_widgets(std::uint8_t lang, int volume, int speed_index, DetailPlace&& detail_place);

// The two hidden side windows, owned by the main frame so that they go with
// it when the program ends.
PreviewWidgets create_preview_window(wxFrame* main_frame, std::uint8_t lang);
PairingWidgets create_pairing_window(wxFrame* main_frame, std::uint8_t lang);

// Sets every label, title and accessible name again in `lang`. The notebook's
// page captions keep the language they were built in until the next start
// (the settings dialog says so when it changes the language).
void apply_language(MainWidgets& widgets, std::uint8_t lang);

// Implementation of create_main_widgets around the detail pane.
MainWidgets create_main_widgets_top(std::uint8_t lang);
void create_main_widgets_bottom(MainWidgets& widgets, std::uint8_t lang, int volume, int speed_index);

template <class DetailPlace>
MainWidgets create_main_widgets(std::uint8_t lang, int volume, int speed_index, DetailPlace&& detail_place) {
    MainWidgets widgets = create_main_widgets_top(lang);
    widgets.detail = detail_place(widgets.panel, widgets.main_sizer);
    create_main_widgets_bottom(widgets, lang, volume, speed_index);
    return widgets;
}

}  // namespace tidelark::ui
