/*
 * Keeps a native list box and a vector of episode ids in step, row i of one matching entry i of
 * the other once filled. A rebuild happens at once in refill(), or in timer-driven batches, where
 * each fill_step() that leaves rows over arms the next. Both paths read the old selection first,
 * then drop any running fill, then map that selection onto the new ids. A non-empty text_of_ marks
 * a fill as running.
 */
#include "app/ui/window/episode_list.h"

#include <algorithm>

#include <wx/arrstr.h>
#include <wx/listbox.h>
#include <wx/timer.h>

#include "app/ui/views/library_rows.h"

namespace tidelark::ui {

EpisodeList::EpisodeList(wxListBox* list) : list_(list), alive_(std::make_shared<EpisodeList*>(this)) {
    if (list_ == nullptr) return;
    // The handler outlives this object when the list box does: it only acts
    // while this object is alive.
    list_->Bind(wxEVT_DESTROY, [alive = std::weak_ptr<EpisodeList*>(alive_)](wxWindowDestroyEvent& event) {
        event.Skip();
        const auto self = alive.lock();
        // Destroy events of child windows can propagate up to here, so only the list box's own one
        // counts.
        if (!self || event.GetEventObject() != (*self)->list_) return;
        (*self)->end_steps();
        (*self)->list_ = nullptr;
    });
}

EpisodeList::~EpisodeList() { end_steps(); }

std::optional<std::size_t> EpisodeList::current_selection() const {
    if (list_ != nullptr && list_->GetSelection() != wxNOT_FOUND) {
        return static_cast<std::size_t>(list_->GetSelection());
    }
    return pending_selection_;
}

// Clearing text_of_ is what turns filling() false; shown_ keeps its value until the next
// refill_in_steps() resets it.
void EpisodeList::end_steps() {
    text_of_ = nullptr;
    pending_selection_.reset();
    if (timer_) timer_->Stop();
}

// The timer is one-shot and re-armed by its own handler, so a slow step delays the next one and
// steps never pile up.
void EpisodeList::schedule_step() {
    if (!timer_) {
        timer_ = std::make_unique<wxTimer>();
        timer_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (fill_step()) schedule_step();
        });
    }
    // A pause between steps leaves the loop idle turns, which a screen
    // reader's request needs more than one of.
    timer_->StartOnce(10);
}

void EpisodeList::refill_in_steps(std::vector<std::optional<std::int64_t>> ids,
                                  std::function<std::string(std::size_t)> text_of, std::chrono::milliseconds step) {
    // Must come before end_steps() and Clear(), which wipe the two places a selection is read
    // from.
    const auto old_selection = current_selection();
    end_steps();
    // Needs the old ids, so it runs before they are replaced.
    pending_selection_ = selection_after_rebuild(ids_, old_selection, ids);
    ids_ = std::move(ids);
    step_ = step;
    shown_ = 0;
    if (list_ != nullptr) list_->Clear();
    if (ids_.empty() || list_ == nullptr) {
        pending_selection_.reset();
        return;
    }
    text_of_ = std::move(text_of);
    // Even the first rows wait for a turn of their own: the caller's turn
    // (a view reload after a refresh) is long enough.
    schedule_step();
}

bool EpisodeList::fill_step() {
    if (!text_of_ || list_ == nullptr) return false;
    const auto start = std::chrono::steady_clock::now();
    // Rows are added in small batches, and the clock read after each.
    constexpr std::size_t BATCH = 250;
    wxArrayString texts;
    texts.reserve(BATCH);
    // At least one batch goes in, however short step_ is. With 600 ids, shown_ goes 250, 500, 600;
    // at 25 ms a step whose batches take 10 ms each stops after the third, at about 30 ms.
    while (shown_ < ids_.size()) {
        const std::size_t end = std::min(ids_.size(), shown_ + BATCH);
        texts.clear();
        for (std::size_t i = shown_; i < end; ++i) texts.push_back(wxString::FromUTF8(text_of_(i)));
        list_->Append(texts);
        shown_ = end;
        if (std::chrono::steady_clock::now() - start >= step_) break;
    }
    // A pending row 300 is still out of reach at shown_ 250 and gets selected once shown_ is 500.
    if (pending_selection_ && *pending_selection_ < shown_) {
        select_row(*pending_selection_);
        pending_selection_.reset();
    }
    if (shown_ < ids_.size()) return true;
    end_steps();
    return false;
}

bool EpisodeList::refill(const std::vector<EpisodeRow>& rows) {
    std::vector<std::optional<std::int64_t>> new_ids;
    new_ids.reserve(rows.size());
    for (const EpisodeRow& row : rows) new_ids.push_back(row.id);

    // A fill in steps that has not shown every row is rebuilt, not compared.
    const bool unfinished = filling();
    // Like the flag above, read before end_steps() clears it.
    const auto old_selection = current_selection();
    end_steps();
    if (new_ids == ids_ && !unfinished) {
        if (list_ != nullptr) {
            for (std::size_t i = 0; i < rows.size() && i < list_->GetCount(); ++i) {
                const wxString text = wxString::FromUTF8(rows[i].text);
                if (list_->GetString(static_cast<unsigned>(i)) != text) list_->SetString(static_cast<unsigned>(i), text);
            }
        }
        return false;
    }

    const auto new_selection = selection_after_rebuild(ids_, old_selection, new_ids);
    ids_ = std::move(new_ids);
    if (list_ == nullptr) return true;

    wxArrayString texts;
    texts.reserve(rows.size());
    for (const EpisodeRow& row : rows) texts.push_back(wxString::FromUTF8(row.text));
    list_->Freeze();
    list_->Clear();
    if (!texts.empty()) list_->Append(texts);
    list_->Thaw();
    // Comes after Append() because select_row() ignores a row the control does not hold yet.
    if (new_selection) select_row(*new_selection);
    return true;
}

std::optional<std::int64_t> EpisodeList::selected_id() const {
    if (list_ == nullptr) return std::nullopt;
    const int selection = list_->GetSelection();
    if (selection == wxNOT_FOUND || static_cast<std::size_t>(selection) >= ids_.size()) return std::nullopt;
    return ids_[static_cast<std::size_t>(selection)];
}

std::optional<std::size_t> EpisodeList::row_of(std::int64_t id) const {
    // Rows without an id never match; with duplicates the first row wins.
    const auto found = std::find(ids_.begin(), ids_.end(), std::optional<std::int64_t>(id));
    if (found == ids_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - ids_.begin());
}

void EpisodeList::select_row(std::size_t row) {
    if (list_ == nullptr || row >= list_->GetCount()) return;
    // Setting the selection from code sends no wxEVT_LISTBOX, so no selection handler runs.
    list_->SetSelection(static_cast<int>(row));
    list_->EnsureVisible(static_cast<int>(row));
}

}  // namespace tidelark::ui
