/*
 * Builds the widget trees of the main, preview and pairing windows and gives their controls
 * translated labels and accessible names. For the main window the upper half comes first and
 * returns the widget struct, then the lower half uses its panel and sizer, so the two calls must
 * run in that order. The structs hold plain pointers to windows that wx destroys together with
 * their parents. A later change of language goes over the same pointers and rewrites the texts in
 * place. No event handlers are bound here, and none of the windows is shown.
 */
#include "app/ui/window/main_widgets.h"

#include <gtk/gtk.h>

#include <array>
#include <string_view>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/i18n/i18n.h"
#include "app/ui/views/position_text.h"
#include "app/ui/window/accessible.h"
#include "app/ui/window/library_tree.h"
#include "app/ui/window/status_bar.h"

namespace tidelark::ui {

namespace {

// An episode list can hold 100,000 rows (the inbox after a first refresh of
// a large library). GTK's list measures the text of every row to size its
// column, a second on the window's thread for such a list, each time rows
// come in. Every row is one line of text: with rows of one height and a
// column as wide as the list, nothing is measured but the visible rows.
// Longer texts end in an ellipsis on screen; the accessible text of a row is
// its whole text.
void keep_rows_unmeasured(wxListBox* list) {
    // wx wraps the list in a scrolled window. This member is the GTK tree view inside it, while
    // GetHandle() further down gives the outer scrolled window.
    GtkTreeView* view = list->m_treeview;
    if (view == nullptr) return;
    // GTK returns a newly made list that has to be freed here. The columns in it still belong to
    // the view, so only the list nodes are released, and the same holds for the cells of each
    // column below.
    GList* columns = gtk_tree_view_get_columns(view);
    for (GList* c = columns; c != nullptr; c = c->next) {
        auto* column = GTK_TREE_VIEW_COLUMN(c->data);
        // Fixed height mode requires fixed sizing on all columns, so this loop has to finish
        // before the mode is switched on.
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        // A fixed column does not grow with its texts. Expanding gives it the spare width of the
        // list instead.
        gtk_tree_view_column_set_expand(column, TRUE);
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        for (GList* r = cells; r != nullptr; r = r->next) {
            // Only text renderers have the "ellipsize" property; setting it on another kind of
            // cell would make GLib print a warning. The closing nullptr ends the list of
            // properties.
            if (GTK_IS_CELL_RENDERER_TEXT(r->data)) g_object_set(r->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        }
        g_list_free(cells);
    }
    g_list_free(columns);
    // From here on the view takes one row height for the whole list. A row with two lines of text
    // would break that assumption and be drawn at the wrong height.
    gtk_tree_view_set_fixed_height_mode(view, TRUE);
    // The column is as wide as the list: nothing to scroll sideways.
    if (GtkWidget* scrolled = list->GetHandle(); GTK_IS_SCROLLED_WINDOW(scrolled)) {
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    }
}

// The bytes are read as UTF-8 whatever the locale of the process is; a plain wxString conversion
// would depend on that locale.
wxString text(std::uint8_t lang, std::string_view key) { return wxString::FromUTF8(i18n::tr(lang, key)); }

// Sets only the name a screen reader speaks, for controls whose visible content is not their
// label, such as lists, fields and sliders. A null window is skipped, so apply_language can pass
// controls that have not been created.
void name(wxWindow* window, std::uint8_t lang, std::string_view key) {
    if (window != nullptr) set_accessible_name(*window, text(lang, key));
}

// A control's visible label and its name are the same translated text.
void label_and_name(wxWindow* window, std::uint8_t lang, std::string_view key) {
    // The check covers both calls below, because SetLabel would dereference the null pointer
    // before the name is set.
    if (window == nullptr) return;
    window->SetLabel(text(lang, key));
    set_accessible_name(*window, text(lang, key));
}

// The order of the keys becomes the order of the items, so the first key is item 0. relabel_choice
// depends on the same positions when the language changes.
wxArrayString items(std::uint8_t lang, std::initializer_list<std::string_view> keys) {
    wxArrayString list;
    for (const std::string_view key : keys) list.push_back(text(lang, key));
    return list;
}

// The position of a key is the index of its item in filter_choice, for example "filter.played" is
// item 3. Creation lists the entries one by one and relabel_choice walks the array, so a new key
// has to be added in both places to appear.
constexpr std::array<std::string_view, 5> FILTER_KEYS{"filter.all", "filter.favorites", "filter.unplayed",
                                                      "filter.played", "filter.downloaded"};
// Item order of mode_choice, with the same pairing of creation and relabelling as the filter keys.
// The third key does not follow the pattern of the others, so the keys cannot be put together from
// a prefix.
constexpr std::array<std::string_view, 4> MODE_KEYS{"discover.mode.search", "discover.mode.trending",
                                                    "discover.recent", "discover.mode.category"};
// Tab titles in page order. The AddPage calls use these indexes, so page 2 is the library.
constexpr std::array<std::string_view, 4> PAGE_KEYS{"tab.queue", "tab.inbox", "tab.library", "tab.discover"};

// Rewrites a choice's items in place, keeping the selection.
template <std::size_t N>
void relabel_choice(wxChoice* choice, std::uint8_t lang, const std::array<std::string_view, N>& keys) {
    // A choice that was not created is left alone.
    if (choice == nullptr) return;
    // The loop stops at the shorter of the two: with five keys and a choice of four items, items 0
    // to 3 are rewritten and the fifth key is ignored. SetString is never called with an index
    // past the end.
    for (std::size_t i = 0; i < N && i < choice->GetCount(); ++i) {
        choice->SetString(static_cast<unsigned>(i), text(lang, keys[i]));
    }
}

// Makes an empty page with a vertical sizer, which the panel owns. The notebook has to be the
// parent for AddPage to accept the panel later; until that call it is not yet a tab. Tab traversal
// lets the Tab key move between the controls on the page.
wxPanel* page(wxNotebook* notebook) {
    auto* panel = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    panel->SetSizer(new wxBoxSizer(wxVERTICAL));
    return panel;
}

}  // namespace

// A fully transparent square of the cover size. It fills the artwork control until a cover is set,
// so the player row has its full height from the start.
wxBitmap placeholder_bitmap() {
    wxImage image(COVER_SIZE, COVER_SIZE);
    // A new wxImage has no alpha channel and GetAlpha() would return null, so the channel has to
    // be made before it is filled below.
    image.InitAlpha();
    // The colour data holds three bytes per pixel and the alpha data one, hence the factor 3 here
    // and not on the next line. For a size of 10 that is 300 and 100 bytes.
    std::fill_n(image.GetData(), COVER_SIZE * COVER_SIZE * 3, static_cast<unsigned char>(0));
    // InitAlpha starts with opaque pixels; without this line the placeholder would be a black
    // square.
    std::fill_n(image.GetAlpha(), COVER_SIZE * COVER_SIZE, static_cast<unsigned char>(0));
    return wxBitmap(image);
}

// Creates the frame, the status bar and the notebook with its four pages. The main sizer is filled
// but not yet attached to the panel; create_main_widgets_bottom does that. Sizers place items in
// the order they are added, so anything a caller adds between the two calls lands between the
// notebook and the player rows.
MainWidgets create_main_widgets_top(std::uint8_t lang) {
    MainWidgets w;
    w.frame = new wxFrame(nullptr, wxID_ANY, text(lang, "app.title"), wxDefaultPosition, wxSize(1000, 700),
                          wxDEFAULT_FRAME_STYLE);
    answer_empty_header_cells();
    w.status_bar = new AccessibleStatusBar(w.frame, 2, "status");
    // The frame lays the bar out along its lower edge and keeps it out of the client area that the
    // panel fills.
    w.frame->SetStatusBar(w.status_bar);
    // Menu help texts would land in field 0 and be spoken as announcements.
    w.frame->SetStatusBarPane(-1);
    w.status_bar->SetStatusText(text(lang, "status.ready"), 0);

    // The frame has no sizer of its own: wx stretches a frame's only child window over the client
    // area. A second child beside this panel, other than the frame's own bars, would end that
    // automatic sizing.
    w.panel = new wxPanel(w.frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    w.main_sizer = new wxBoxSizer(wxVERTICAL);
    w.notebook = accessible_notebook(w.panel);

    w.queue_page = page(w.notebook);
    w.queue_list = new wxListBox(w.queue_page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    name(w.queue_list, lang, "tab.queue");
    // Done while the list is still empty, so the first large fill already goes into a list with
    // fixed rows.
    keep_rows_unmeasured(w.queue_list);
    w.queue_page->GetSizer()->Add(w.queue_list, 1, wxEXPAND | wxALL, 4);

    w.inbox_page = page(w.notebook);
    w.inbox_list = new wxListBox(w.inbox_page, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    name(w.inbox_list, lang, "tab.inbox");
    keep_rows_unmeasured(w.inbox_list);
    w.inbox_page->GetSizer()->Add(w.inbox_list, 1, wxEXPAND | wxALL, 4);

    w.library_page = page(w.notebook);
    wxSizer* library = w.library_page->GetSizer();
    w.library_search_caption = new wxStaticText(w.library_page, wxID_ANY, text(lang, "library.search"));
    library->Add(w.library_search_caption, 0, wxALL, 4);
    // wxTE_PROCESS_ENTER makes the field send an event on Enter. Without the flag, the key would
    // be treated as ordinary dialog navigation.
    w.library_search_field = new wxTextCtrl(w.library_page, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                            wxTE_PROCESS_ENTER);
    name(w.library_search_field, lang, "library.search");
    library->Add(w.library_search_field, 0, wxEXPAND | wxALL, 4);
    w.filter_choice = new wxChoice(w.library_page, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   items(lang, {FILTER_KEYS[0], FILTER_KEYS[1], FILTER_KEYS[2], FILTER_KEYS[3],
                                                FILTER_KEYS[4]}));
    // A new wxChoice has nothing selected. Item 0 is "filter.all", so the choice starts on a real
    // entry.
    w.filter_choice->SetSelection(0);
    name(w.filter_choice, lang, "library.filter");
    library->Add(w.filter_choice, 0, wxEXPAND | wxALL, 4);
    // A native tree view: wx's own wxTreeCtrl is an empty panel to a screen
    // reader on GTK. No header row; the root item stays visible.
    w.tree = new wxDataViewTreeCtrl(w.library_page, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxDV_NO_HEADER | wxDV_SINGLE);
    make_rows_read_only(*w.tree);
    give_tree_arrow_keys(*w.tree);
    name(w.tree, lang, "tab.library");
    library->Add(w.tree, 1, wxEXPAND | wxALL, 4);

    w.discover_page = page(w.notebook);
    wxWindow* discover = w.discover_page;
    // The Tab key visits siblings in the order they were created, not in the order the sizers
    // place them. The creation order below is therefore the keyboard order and should change
    // together with the layout.
    w.mode_caption = new wxStaticText(discover, wxID_ANY, text(lang, "discover.mode"));
    w.mode_choice = new wxChoice(discover, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                 items(lang, {MODE_KEYS[0], MODE_KEYS[1], MODE_KEYS[2], MODE_KEYS[3]}));
    w.mode_choice->SetSelection(0);
    name(w.mode_choice, lang, "discover.mode");
    // Starts without items. A change of language renames this control but does not touch its
    // items.
    w.category_choice = new wxChoice(discover, wxID_ANY);
    name(w.category_choice, lang, "discover.category");
    w.all_categories_check = new wxCheckBox(discover, wxID_ANY, text(lang, "discover.all_categories"));
    name(w.all_categories_check, lang, "discover.all_categories");
    w.discover_search_field =
        new wxTextCtrl(discover, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    name(w.discover_search_field, lang, "discover.search_label");
    w.discover_results_list = new wxListBox(discover, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    name(w.discover_results_list, lang, "discover.results");
    w.preview_button = new wxButton(discover, wxID_ANY, text(lang, "discover.preview"));
    w.subscribe_button = new wxButton(discover, wxID_ANY, text(lang, "discover.subscribe"));
    w.similar_button = new wxButton(discover, wxID_ANY, text(lang, "discover.similar"));
    // A braced list in a range-for needs elements of one type. std::pair turns each literal into
    // const char*, so the three pairs match although the keys differ in length.
    for (auto [button, key] : {std::pair{w.preview_button, "discover.preview"},
                               std::pair{w.subscribe_button, "discover.subscribe"},
                               std::pair{w.similar_button, "discover.similar"}}) {
        name(button, lang, key);
    }
    auto* mode_row = new wxBoxSizer(wxHORIZONTAL);
    mode_row->Add(w.mode_caption, 0, wxALL, 4);
    mode_row->Add(w.mode_choice, 0, wxALL, 4);
    // The only stretching item of this row: it takes the width that the caption, the mode choice
    // and the check box leave over.
    mode_row->Add(w.category_choice, 1, wxEXPAND | wxALL, 4);
    mode_row->Add(w.all_categories_check, 0, wxALL, 4);
    wxSizer* discover_sizer = w.discover_page->GetSizer();
    discover_sizer->Add(mode_row, 0, wxEXPAND | wxALL, 0);
    discover_sizer->Add(w.discover_search_field, 0, wxEXPAND | wxALL, 4);
    discover_sizer->Add(w.discover_results_list, 1, wxEXPAND | wxALL, 4);
    auto* button_row = new wxBoxSizer(wxHORIZONTAL);
    button_row->Add(w.preview_button, 0, wxALL, 4);
    button_row->Add(w.subscribe_button, 0, wxALL, 4);
    button_row->Add(w.similar_button, 0, wxALL, 4);
    discover_sizer->Add(button_row, 0, wxALL, 0);
    // Shown only in the category mode.
    w.category_choice->Hide();
    // A sizer gives hidden windows no space, so both leave no gap in the row. After showing them
    // the page needs a new layout, or they have no proper place.
    w.all_categories_check->Hide();

    // The pages are added once their contents are complete. The last argument selects a page, and
    // only the library passes true, so the window opens there and not on the first tab.
    w.notebook->AddPage(w.queue_page, text(lang, PAGE_KEYS[0]), false);
    w.notebook->AddPage(w.inbox_page, text(lang, PAGE_KEYS[1]), false);
    w.notebook->AddPage(w.library_page, text(lang, PAGE_KEYS[2]), true);
    w.notebook->AddPage(w.discover_page, text(lang, PAGE_KEYS[3]), false);
    // The player rows are added with proportion 0 and keep their own height, so extra height goes
    // to the notebook. The 3 counts only against other items of this sizer that stretch too.
    w.main_sizer->Add(w.notebook, 3, wxEXPAND | wxALL, 4);
    return w;
}

// Needs the struct from create_main_widgets_top: the panel, the main sizer and the frame are used
// without a null check. It adds the three player rows below what the sizer already holds, and
// should run once per window.
void create_main_widgets_bottom(MainWidgets& w, std::uint8_t lang, int volume, int speed_index) {
    wxWindow* panel = w.panel;
    auto* first_row = new wxBoxSizer(wxHORIZONTAL);
    w.artwork_bitmap = new wxStaticBitmap(panel, wxID_ANY, placeholder_bitmap(), wxDefaultPosition,
                                        wxSize(COVER_SIZE, COVER_SIZE));
    first_row->Add(w.artwork_bitmap, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    w.position_caption = new wxStaticText(panel, wxID_ANY, text(lang, "player.position"));
    first_row->Add(w.position_caption, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    w.position_slider = new wxSlider(panel, wxID_ANY, 0, 0, 100, wxDefaultPosition, wxDefaultSize, wxSL_HORIZONTAL);
    // With minimum and maximum both 0 the slider has a single position, so there is nowhere to
    // seek to until a real range is set. This matches the label beside it, which starts with the
    // text for no position.
    w.position_slider->SetRange(0, 0);
    name(w.position_slider, lang, "player.position");
    first_row->Add(w.position_slider, 1, wxALL, 2);
    w.position_label = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(NO_POSITION_TEXT));
    first_row->Add(w.position_label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    w.main_sizer->Add(first_row, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);

    auto* second_row = new wxBoxSizer(wxHORIZONTAL);
    // Each entry holds the address of a field in the struct, so the loop can store the new button
    // there. The order of the table is both the order on screen and the order of the Tab key.
    const std::pair<wxButton**, const char*> buttons[] = {
        {&w.previous_button, "player.previous_episode"}, {&w.back_button, "player.back15"},
        {&w.play_button, "player.play"},                 {&w.pause_button, "player.pause"},
        {&w.forward_button, "player.forward30"},         {&w.next_button, "player.next_episode"},
    };
    for (const auto& [button, key] : buttons) {
        *button = new wxButton(panel, wxID_ANY, text(lang, key));
        // The same key gives the label and the name, as label_and_name does when the language
        // changes.
        name(*button, lang, key);
        second_row->Add(*button, 0, wxALL, 2);
    }
    w.main_sizer->Add(second_row, 0, wxEXPAND | wxALL, 4);

    // The sliders get a row of their own: beside six buttons they were wider
    // than the window and the speed slider was cut off.
    auto* third_row = new wxBoxSizer(wxHORIZONTAL);
    w.volume_caption = new wxStaticText(panel, wxID_ANY, text(lang, "player.volume"));
    third_row->Add(w.volume_caption, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    // A volume outside the slider's range is pulled to the nearest end: 130 starts at 100 and -5
    // at 0.
    w.volume_slider = new wxSlider(panel, wxID_ANY, std::clamp(volume, 0, 100), 0, 100);
    name(w.volume_slider, lang, "player.volume");
    third_row->Add(w.volume_slider, 1, wxALL, 2);
    w.speed_caption = new wxStaticText(panel, wxID_ANY, text(lang, "player.speed"));
    third_row->Add(w.speed_caption, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    // The slider has 17 positions, 0 to 16, and the given index is limited to them: 20 starts at
    // 16 and -1 at 0.
    w.speed_slider = new wxSlider(panel, wxID_ANY, std::clamp(speed_index, 0, 16), 0, 16);
    name(w.speed_slider, lang, "player.speed");
    third_row->Add(w.speed_slider, 1, wxALL, 2);
    w.main_sizer->Add(third_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
    // From here the panel owns the sizer. The minimum size below counts only what has been added
    // by now, so a new row has to be added before this point to be included.
    w.panel->SetSizer(w.main_sizer);
    // The window never gets smaller than its rows need, so no control of the
    // player rows is cut off at its smallest.
    w.frame->SetMinClientSize(w.main_sizer->GetMinSize());
}

// Builds the preview window as a child of the main frame, so it is destroyed along with it. A
// wxFrame starts hidden, and the caller decides when to show it.
PreviewWidgets create_preview_window(wxFrame* main_frame, std::uint8_t lang) {
    PreviewWidgets p;
    p.frame = new wxFrame(main_frame, wxID_ANY, text(lang, "discover.preview"), wxDefaultPosition, wxSize(620, 620),
                          wxDEFAULT_FRAME_STYLE);
    p.status_bar = new AccessibleStatusBar(p.frame, 1, "preview_status");
    p.frame->SetStatusBar(p.status_bar);
    auto* panel = new wxPanel(p.frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Read-only stops typing, but the field still takes the focus, so the text can be read and
    // selected with the keyboard. The program can still set its text.
    p.description = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                   wxTE_MULTILINE | wxTE_READONLY);
    name(p.description, lang, "detail.description");
    sizer->Add(p.description, 1, wxEXPAND | wxALL, 4);
    p.episodes = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    name(p.episodes, lang, "podcast.episodes");
    // Proportion 2 against 1 for the description: of 450 pixels left for both, the episodes get
    // about 300 and the description about 150.
    sizer->Add(p.episodes, 2, wxEXPAND | wxALL, 4);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    p.subscribe_button = new wxButton(panel, wxID_ANY, text(lang, "discover.subscribe"));
    name(p.subscribe_button, lang, "discover.subscribe");
    p.close_button = new wxButton(panel, wxID_ANY, text(lang, "close"));
    name(p.close_button, lang, "close");
    row->Add(p.subscribe_button, 0, wxALL, 4);
    row->Add(p.close_button, 0, wxALL, 4);
    sizer->Add(row, 0, wxALIGN_RIGHT | wxALL, 4);
    panel->SetSizer(sizer);
    return p;
}

// Built like the preview window: a hidden child of the main frame with a one-field status bar and
// a single panel that fills it.
PairingWidgets create_pairing_window(wxFrame* main_frame, std::uint8_t lang) {
    PairingWidgets p;
    p.frame = new wxFrame(main_frame, wxID_ANY, text(lang, "account.pairing_title"), wxDefaultPosition, wxSize(480, 260),
                          wxDEFAULT_FRAME_STYLE);
    p.status_bar = new AccessibleStatusBar(p.frame, 1, "signin_status");
    p.frame->SetStatusBar(p.status_bar);
    auto* panel = new wxPanel(p.frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    p.code_caption = new wxStaticText(panel, wxID_ANY, text(lang, "account.pairing_code"));
    sizer->Add(p.code_caption, 0, wxALL, 8);
    // A read-only field rather than a static text: it can take the focus, and the code in it can
    // be selected and copied. The field starts empty.
    p.code_field = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    name(p.code_field, lang, "account.pairing_code");
    sizer->Add(p.code_field, 0, wxEXPAND | wxALL, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    p.open_browser_button = new wxButton(panel, wxID_ANY, text(lang, "account.pairing_open_browser"));
    name(p.open_browser_button, lang, "account.pairing_open_browser");
    p.copy_button = new wxButton(panel, wxID_ANY, text(lang, "account.pairing_copy"));
    name(p.copy_button, lang, "account.pairing_copy");
    p.close_button = new wxButton(panel, wxID_ANY, text(lang, "close"));
    name(p.close_button, lang, "close");
    row->Add(p.open_browser_button, 0, wxALL, 4);
    row->Add(p.copy_button, 0, wxALL, 4);
    row->Add(p.close_button, 0, wxALL, 4);
    sizer->Add(row, 0, wxALIGN_RIGHT | wxALL, 8);
    panel->SetSizer(sizer);
    return p;
}

// Works on whatever part of the struct exists, since null pointers are skipped. A pointer to a
// destroyed window would pass those checks, so the fields of a window that is gone have to be null
// before this runs.
void apply_language(MainWidgets& w, std::uint8_t lang) {
    if (w.frame != nullptr) w.frame->SetTitle(text(lang, "app.title"));
    name(w.queue_list, lang, "tab.queue");
    name(w.inbox_list, lang, "tab.inbox");
    if (w.library_search_caption != nullptr) w.library_search_caption->SetLabel(text(lang, "library.search"));
    name(w.library_search_field, lang, "library.search");
    // Only the item texts change. Replacing the items instead would lose the user's selection.
    relabel_choice(w.filter_choice, lang, FILTER_KEYS);
    name(w.filter_choice, lang, "library.filter");
    name(w.tree, lang, "tab.library");
    if (w.mode_caption != nullptr) w.mode_caption->SetLabel(text(lang, "discover.mode"));
    relabel_choice(w.mode_choice, lang, MODE_KEYS);
    name(w.mode_choice, lang, "discover.mode");
    name(w.category_choice, lang, "discover.category");
    label_and_name(w.all_categories_check, lang, "discover.all_categories");
    name(w.discover_search_field, lang, "discover.search_label");
    name(w.discover_results_list, lang, "discover.results");
    label_and_name(w.preview_button, lang, "discover.preview");
    label_and_name(w.subscribe_button, lang, "discover.subscribe");
    label_and_name(w.similar_button, lang, "discover.similar");
    if (w.position_caption != nullptr) w.position_caption->SetLabel(text(lang, "player.position"));
    label_and_name(w.previous_button, lang, "player.previous_episode");
    label_and_name(w.back_button, lang, "player.back15");
    label_and_name(w.play_button, lang, "player.play");
    label_and_name(w.pause_button, lang, "player.pause");
    label_and_name(w.forward_button, lang, "player.forward30");
    label_and_name(w.next_button, lang, "player.next_episode");
    if (w.volume_caption != nullptr) w.volume_caption->SetLabel(text(lang, "player.volume"));
    name(w.volume_slider, lang, "player.volume");
    if (w.speed_caption != nullptr) w.speed_caption->SetLabel(text(lang, "player.speed"));
    name(w.speed_slider, lang, "player.speed");
    name(w.detail, lang, "detail.description");
    name(w.detail_links, lang, "detail.links");

    // The preview and pairing windows may not exist while the language changes. Their fields are
    // then null, and the lines below do nothing.
    PreviewWidgets& p = w.preview;
    if (p.frame != nullptr) p.frame->SetTitle(text(lang, "discover.preview"));
    name(p.description, lang, "detail.description");
    name(p.episodes, lang, "podcast.episodes");
    label_and_name(p.subscribe_button, lang, "discover.subscribe");
    label_and_name(p.close_button, lang, "close");
    PairingWidgets& s = w.pairing;
    if (s.frame != nullptr) s.frame->SetTitle(text(lang, "account.pairing_title"));
    if (s.code_caption != nullptr) s.code_caption->SetLabel(text(lang, "account.pairing_code"));
    name(s.code_field, lang, "account.pairing_code");
    label_and_name(s.open_browser_button, lang, "account.pairing_open_browser");
    label_and_name(s.copy_button, lang, "account.pairing_copy");
    label_and_name(s.close_button, lang, "close");
    // New texts have new widths. Without a new layout the neighbours would stay in their old
    // places, and a longer caption could run into them.
    if (w.panel != nullptr) w.panel->Layout();
}

}  // namespace tidelark::ui
