#include "app/ui/window/episode_list.h"

#include <algorithm>

#include <wx/arrstr.h>
#include <wx/listbox.h>

#include "app/ui/views/library_rows.h"

namespace tidelark::ui {

bool EpisodeList::refill(const std::vector<EpisodeRow>& rows) {
    std::vector<std::optional<std::int64_t>> new_ids;
    new_ids.reserve(rows.size());
    for (const EpisodeRow& row : rows) new_ids.push_back(row.id);

    if (new_ids == ids_) {
        if (list_ != nullptr) {
            for (std::size_t i = 0; i < rows.size() && i < list_->GetCount(); ++i) {
                const wxString text = wxString::FromUTF8(rows[i].text);
                if (list_->GetString(static_cast<unsigned>(i)) != text) list_->SetString(static_cast<unsigned>(i), text);
            }
        }
        return false;
    }

    std::optional<std::size_t> old_selection;
    if (list_ != nullptr && list_->GetSelection() != wxNOT_FOUND) {
        old_selection = static_cast<std::size_t>(list_->GetSelection());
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
    const auto found = std::find(ids_.begin(), ids_.end(), std::optional<std::int64_t>(id));
    if (found == ids_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - ids_.begin());
}

void EpisodeList::select_row(std::size_t row) {
    if (list_ == nullptr || row >= list_->GetCount()) return;
    list_->SetSelection(static_cast<int>(row));
    list_->EnsureVisible(static_cast<int>(row));
}

}  // namespace tidelark::ui
