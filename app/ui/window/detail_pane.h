#pragma once
// The detail pane's control, made once when the window is built: a web view
// (WebKitGTK) locked down for our generated pages and equipped with the
// script bridge, or, when no web view can be made, a screen reader is running
// or NO_WEBVIEW_ENV asks for it, a read-only text field with the list of the
// page's links below it. The form never changes afterwards.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/state/state_cell.h"
#include "app/ui/views/detail_content.h"

class wxListBox;
class wxSizer;
class wxTextCtrl;
class wxWebView;
class wxWindow;

namespace tidelark::ui {

// Whether the accessibility bus of the current D-Bus session reports a
// screen reader (ScreenReaderEnabled) or switched-on assistive technology
// (IsEnabled, which a screen reader sets when it starts).
bool screen_reader_running();

// Whether the pane will be the text form because NO_WEBVIEW_ENV asks for it
// or a screen reader is running (asked now; the pane asks again when made).
bool description_as_text();

class DetailControl {
public:
    // No control at all (tests of windows without a pane).
    DetailControl() = default;
    // Creates the pane on `parent` and enters it into `sizer`, named in `lang`.
    static DetailControl create(wxWindow* parent, wxSizer* sizer, std::uint8_t lang);

    bool is_web_view() const { return web_view_ != nullptr; }
    wxWebView* web_view() const { return web_view_; }
    wxTextCtrl* text_field() const { return text_; }
    wxListBox* link_list() const { return links_; }
    // The control that takes the focus: the web view or the text field.
    wxWindow* window() const;

    // Gives the pane the keyboard focus (inside the page for the web view).
    void focus();
    // Shows the page: the web view loads the document unless it is the one
    // it shows already (its place and scroll position stay); the text form
    // shows the text and the links.
    void set_content(DetailContent content);
    // The address of a row of the link list; none for no or a wrong row.
    std::optional<std::string> link_at(int row) const;
    // How many documents the web view was given (a page shown again is not).
    std::size_t page_loads() const { return page_loads_; }

    // The dark colours when the system appearance is dark.
    static bool system_is_dark();
    // Names the controls again after a language change.
    void apply_language(std::uint8_t lang);
    std::uint8_t lang() const { return lang_; }

private:
    wxWebView* web_view_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    wxListBox* links_ = nullptr;
    std::uint8_t lang_ = 0;
    std::optional<std::string> html_;      // the document last put into the web view
    std::vector<std::string> link_urls_;  // the link list's targets, row by row
    std::size_t page_loads_ = 0;
};

// Binds the pane's events to their handlers (app/ui/state/detail_pane.h):
// the web view's navigations, new-window requests and script messages, or
// the link list's Enter and double click.
void bind_detail_events(const SharedState& cell, DetailControl& detail);

}  // namespace tidelark::ui
