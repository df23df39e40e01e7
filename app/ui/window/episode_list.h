#pragma once
// A list of episodes (queue, inbox) in a native list box, with the episode id
// of every row. A refill with the same ids rewrites only the rows whose text
// changed and leaves selection and scroll position alone; a refill with other
// ids rebuilds the list and keeps the selection on the same episode, or on
// the same index (capped) when that episode left the list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class wxListBox;

namespace tidelark::ui {

struct EpisodeRow {
    std::optional<std::int64_t> id;
    std::string text;  // UTF-8
};

class EpisodeList {
public:
    // `list` may be null (the widget was not created): the ids are still kept.
    explicit EpisodeList(wxListBox* list) : list_(list) {}

    // Shows `rows`; true when the list was rebuilt, false when only texts
    // were rewritten.
    bool refill(const std::vector<EpisodeRow>& rows);

    // The episode id of each row, in row order.
    const std::vector<std::optional<std::int64_t>>& ids() const { return ids_; }
    // The id at the selected row; none without a valid selection.
    std::optional<std::int64_t> selected_id() const;
    // The row of an episode id; none when absent.
    std::optional<std::size_t> row_of(std::int64_t id) const;
    // Selects the row and scrolls it into view.
    void select_row(std::size_t row);

    wxListBox* control() const { return list_; }

private:
    wxListBox* list_;
    std::vector<std::optional<std::int64_t>> ids_;
};

}  // namespace tidelark::ui
