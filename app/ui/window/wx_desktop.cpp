/*
 * Runs the window's modal dialogs and hands addresses, notices and text to the desktop. Each
 * dialog is built on the stack from UTF-8 strings, passed through show_modal for its accessible
 * role, and read after it closes but before it goes out of scope. An empty optional tells the
 * caller that the user backed out, which differs from an accepted empty text. The browser, the
 * clipboard and the notifier each do one thing and keep no state between calls.
 */
#include "app/ui/window/wx_desktop.h"
#include "app/ui/window/accessible.h"
#include "app/ui/window/podcast_settings_dialog.h"
#include "app/ui/window/settings_dialog.h"

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

namespace tidelark::ui {

namespace {

// Strings outside the toolkit are UTF-8; bytes that are not valid UTF-8 come out as an empty
// string.
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

// The way back: the path takes the UTF-8 bytes, whatever the locale.
std::filesystem::path path_of(const wxString& path) { return std::filesystem::path(path.utf8_string()); }

}  // namespace

WxDialogs::WxDialogs(wxWindow* parent) : parent_(parent) {
    // GTK's own message box has no window before it is shown: it is made a
    // dialog as GTK realizes it.
    hear_message_boxes_as_dialogs();
}

// Every dialog here goes through this call, as the role has to be on the window before it appears.
// It blocks in a nested event loop until the dialog closes, so timer and other events can arrive
// meanwhile.
int WxDialogs::show_modal(wxDialog& dialog) {
    // A wx dialog is a plain toplevel window to GTK, which the screen reader
    // would call a frame.
    set_accessible_role(dialog, AccessibleRole::Dialog);
    return dialog.ShowModal();
}

bool WxDialogs::confirm(const std::string& caption, const std::string& message) {
    // No is the default button, so a hasty Enter does not confirm.
    wxMessageDialog dialog(parent_, wx(message), wx(caption), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    return show_modal(dialog) == wxID_YES;
}

std::optional<std::string> WxDialogs::text_entry(const std::string& caption, const std::string& message,
                                                 const std::string& initial) {
    wxTextEntryDialog dialog(parent_, wx(message), wx(caption), wx(initial));
    if (show_modal(dialog) != wxID_OK) return std::nullopt;
    return dialog.GetValue().utf8_string();
}

std::optional<std::size_t> WxDialogs::choice(const std::string& caption, const std::string& message,
                                             const std::vector<std::string>& choices, std::size_t initial) {
    wxArrayString items;
    for (const std::string& choice : choices) items.push_back(wx(choice));
    wxSingleChoiceDialog dialog(parent_, wx(message), wx(caption), items);
    // An initial index past the end is ignored and the dialog keeps its own first selection; with
    // no choices every index is past the end.
    if (initial < choices.size()) dialog.SetSelection(static_cast<int>(initial));
    // OK with nothing selected counts as a cancel: the -1 would otherwise be cast to a huge index.
    if (show_modal(dialog) != wxID_OK || dialog.GetSelection() < 0) return std::nullopt;
    return static_cast<std::size_t>(dialog.GetSelection());
}

std::optional<std::filesystem::path> WxDialogs::open_file(const std::string& caption, const std::string& wildcard) {
    wxFileDialog dialog(parent_, wx(caption), wxString(), wxString(), wx(wildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (show_modal(dialog) != wxID_OK) return std::nullopt;
    return path_of(dialog.GetPath());
}

std::optional<std::filesystem::path> WxDialogs::save_file(const std::string& caption, const std::string& wildcard,
                                                          const std::string& default_name) {
    // The dialog itself asks before an existing file is chosen, so a path that comes back has the
    // user's consent to be overwritten.
    wxFileDialog dialog(parent_, wx(caption), wxString(), wx(default_name), wx(wildcard),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (show_modal(dialog) != wxID_OK) return std::nullopt;
    return path_of(dialog.GetPath());
}

std::optional<FeedEdit> WxDialogs::edit_feed(const FeedEditTexts& texts, const FeedEdit& initial) {
    wxDialog dialog(parent_, wxID_ANY, wx(texts.caption), wxDefaultPosition, wxSize(520, 260),
                    wxDEFAULT_DIALOG_STYLE);
    auto* panel = new wxPanel(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Adds a caption and its text box to the column. The controls are made in the order Tab visits
    // them: title, feed address, OK, Cancel.
    const auto field = [&](const std::string& label, const std::string& value) {
        column->Add(new wxStaticText(panel, wxID_ANY, wx(label)), 0, wxALL, 4);
        auto* text = new wxTextCtrl(panel, wxID_ANY, wx(value), wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, wx(label));
        set_accessible_name(*text, wx(label));  // the bus, not only wx, must carry the field's name
        column->Add(text, 0, wxEXPAND | wxALL, 4);
        return text;
    };
    wxTextCtrl* title = field(texts.title_label, initial.title);
    wxTextCtrl* feed_url = field(texts.feed_url_label, initial.feed_url);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The stock ids wxID_OK and wxID_CANCEL let wxDialog end the modal loop by itself; no handlers
    // are bound.
    buttons->Add(new wxButton(panel, wxID_OK, wx(texts.ok)), 0, wxALL, 4);
    buttons->Add(new wxButton(panel, wxID_CANCEL, wx(texts.cancel)), 0, wxALL, 4);
    column->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
    panel->SetSizer(column);
    if (show_modal(dialog) != wxID_OK) return std::nullopt;
    // The text boxes belong to the dialog and go with it, so their values are copied out here.
    return FeedEdit{title->GetValue().utf8_string(), feed_url->GetValue().utf8_string()};
}

std::optional<PodcastSettingsValues> WxDialogs::podcast_settings(const PodcastSettingsForm& form) {
    PodcastSettingsDialog dialog(parent_, form);
    if (show_modal(dialog) != wxID_OK) return std::nullopt;
    return dialog.values();
}

void WxDialogs::keyboard_help(const std::string& title, const std::string& text, const std::string& ok) {
    KeyboardHelpDialog dialog(parent_, title, text, ok);
    show_modal(dialog);
}

SettingsOutcome WxDialogs::settings(const SettingsForm& form) {
    SettingsDialog dialog(parent_, form);
    const int result = show_modal(dialog);
    // The result code goes to the dialog, which works out the outcome for a cancel too, instead of
    // an empty optional as in the other forms.
    return dialog.outcome(result);
}

void WxNotifier::notify(const std::string& title, const std::string& body) {
    // The object may go at the end of this call; its destructor does not take the shown
    // notification away.
    wxNotificationMessage message(wx(title), wx(body));
    message.Show();
}

bool is_web_address(const std::string& url) {
    auto starts = [&](std::string_view prefix) {
        // Checked first, so that url[i] stays inside the address for every i of the prefix.
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

bool WxBrowser::open(const std::string& url) {
    // A refused address answers false and the launcher is not called.
    if (!is_web_address(url)) return false;
    return wxLaunchDefaultBrowser(wx(url));
}

bool WxClipboard::set_text(const std::string& text) {
    // Holds the clipboard open until the function returns, on every path, so both SetData and
    // Flush run under it.
    wxClipboardLocker lock;
    if (!lock) return false;
    // On GTK the clipboard owns the object from the call on, also when it
    // answers false (it failed to take the selection after storing it).
    if (!wxTheClipboard->SetData(new wxTextDataObject(wx(text)))) return false;
    // The text stays on the clipboard after the program ends.
    wxTheClipboard->Flush();
    return true;
}

}  // namespace tidelark::ui
