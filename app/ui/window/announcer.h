#pragma once
// Speaks a sentence through the screen reader without moving the focus.
//
// Changing the text of a visible label or a status bar is silent for Orca;
// an object of role notification that becomes showing is spoken. So the
// announcer is a hidden label of that role which, per sentence, gets the text
// and is shown and hidden again with GTK's own calls (wx's Show and Hide send
// extra events and make the sentence be spoken twice).
//
// The screen reader reads the label when it gets to the event, which may be
// well after the event was sent. So the sentences go through a SentenceQueue
// (one at a time, in order) and take turns on a few labels: a label keeps its
// sentence until several others have been spoken after it.
//
// While a modal dialog is open, and after it closed until the announcer's
// window is active again, the screen reader would drop the sentence (the
// language change is announced just as the settings dialog closes): the
// queue is held then, at most FOCUS_WAIT after the dialog closed.

#include <array>
#include <memory>

#include <wx/string.h>
#include <wx/timer.h>

#include "app/ui/window/sentence_queue.h"

class wxActivateEvent;
class wxStaticText;
class wxTopLevelWindow;
class wxWindow;

namespace tidelark::ui {

class Announcer {
public:
    // Creates the hidden labels as children of `parent`.
    explicit Announcer(wxWindow* parent);
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    // Speaks `sentence` once, after the sentences before it; the same
    // sentence again is spoken again.
    void announce(const wxString& sentence);

    // The sentence last announced (also while it waits its turn).
    wxString last() const;

    // The label that spoke last.
    wxStaticText* control() const { return labels_[next_label_ == 0 ? labels_.size() - 1 : next_label_ - 1]; }

    // A modal dialog opens or has closed (every dialog of the program goes
    // through wx's modal hook, which calls these).
    void dialog_opened();
    void dialog_closed();

private:
    class DialogHook;

    void pump();
    void speak(const wxString& sentence);
    void on_activate(wxActivateEvent& event);

    std::array<wxStaticText*, 3> labels_{};  // owned by their parent window
    std::size_t next_label_ = 0;
    SentenceQueue queue_;
    wxTimer timer_;
    wxTopLevelWindow* window_ = nullptr;  // the window whose focus the sentences wait for
    int open_dialogs_ = 0;
    std::unique_ptr<DialogHook> hook_;
};

}  // namespace tidelark::ui
