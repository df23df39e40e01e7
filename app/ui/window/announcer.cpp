#include "app/ui/window/announcer.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>

#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include "app/ui/window/accessible.h"

namespace tidelark::ui {

namespace {

// How long a sentence is shown before the next one: long enough for the
// screen reader to get to it while the machine is busy.
constexpr std::chrono::milliseconds GAP{250};

// How long sentences wait for the window to be active again after a dialog
// closed; a window manager gives the focus back well within it.
constexpr std::chrono::milliseconds FOCUS_WAIT{2000};

}  // namespace

class Announcer::DialogHook final : public wxModalDialogHook {
public:
    explicit DialogHook(Announcer& announcer) : announcer_(announcer) { Register(); }

    int Enter(wxDialog*) override {
        announcer_.dialog_opened();
        return wxID_NONE;  // the dialog is shown as usual
    }
    void Exit(wxDialog*) override { announcer_.dialog_closed(); }

private:
    Announcer& announcer_;
};

Announcer::Announcer(wxWindow* parent) : queue_(GAP) {
    for (wxStaticText*& label : labels_) {
        label = new wxStaticText(parent, wxID_ANY, wxString());
        label->Hide();
        label->SetName("announcement");
        set_accessible_role(*label, AccessibleRole::Notification);
    }
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { pump(); });
    window_ = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(parent));
    if (window_ != nullptr) window_->Bind(wxEVT_ACTIVATE, &Announcer::on_activate, this);
    hook_ = std::make_unique<DialogHook>(*this);
}

Announcer::~Announcer() {
    timer_.Stop();
    if (window_ != nullptr) window_->Unbind(wxEVT_ACTIVATE, &Announcer::on_activate, this);
}

void Announcer::announce(const wxString& sentence) {
    queue_.push(sentence.utf8_string());
    pump();
}

wxString Announcer::last() const { return wxString::FromUTF8(queue_.last()); }

void Announcer::dialog_opened() {
    open_dialogs_ += 1;
    queue_.hold();
}

void Announcer::dialog_closed() {
    open_dialogs_ = std::max(0, open_dialogs_ - 1);
    if (open_dialogs_ > 0) return;
    if (window_ == nullptr || window_->IsActive()) {
        queue_.release();
    } else {
        queue_.hold(SentenceQueue::Clock::now() + FOCUS_WAIT);
    }
    pump();
}

void Announcer::on_activate(wxActivateEvent& event) {
    event.Skip();
    if (!event.GetActive() || open_dialogs_ > 0) return;
    queue_.release();
    pump();
}

void Announcer::pump() {
    const auto now = SentenceQueue::Clock::now();
    if (auto sentence = queue_.take(now)) speak(wxString::FromUTF8(*sentence));
    if (const auto at = queue_.next_try(now)) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*at - now);
        timer_.StartOnce(static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, wait.count())));
    } else {
        timer_.Stop();
    }
}

void Announcer::speak(const wxString& sentence) {
    auto* widget = static_cast<GtkWidget*>(labels_[next_label_]->GetHandle());
    next_label_ = (next_label_ + 1) % labels_.size();
    // Through GTK, not wx: wx keeps the label hidden for its layout, and the
    // screen reader hears exactly one "showing" per sentence.
    gtk_widget_hide(widget);
    gtk_label_set_text(GTK_LABEL(widget), sentence.utf8_str().data());
    gtk_widget_show(widget);
    gtk_widget_hide(widget);
}

}  // namespace tidelark::ui
