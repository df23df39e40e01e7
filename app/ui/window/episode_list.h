#pragma once
// A list of episodes (queue, inbox) in a native list box, with the episode id
// of every row. A refill with the same ids rewrites only the rows whose text
// changed and leaves selection and scroll position alone; a refill with other
// ids rebuilds the list and keeps the selection on the same episode, or on
// the same index (capped) when that episode left the list.
//
// A very long list (the inbox after a first refresh of a large library) can
// be filled in steps on timer turns of the window's loop, each step kept
// short, so keys and a screen reader's requests are answered while the rows
// come in.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxListBox;
class wxTimer;

namespace tidelark::ui {

struct EpisodeRow {
    std::optional<std::int64_t> id;
    std::string text;  // UTF-8
};

class EpisodeList {
public:
    // `list` may be null (the widget was not created): the ids are still kept.
    explicit EpisodeList(wxListBox* list);
    ~EpisodeList();
    EpisodeList(const EpisodeList&) = delete;
    EpisodeList& operator=(const EpisodeList&) = delete;

    // Shows `rows`; true when the list was rebuilt, false when only texts
    // were rewritten. Ends a fill in steps.
    bool refill(const std::vector<EpisodeRow>& rows);

    // Rebuilds the list with one row per id, the text of row i being
    // `text_of(i)`, asked for once per row in row order. The list is emptied
    // now; the rows come in steps of at most `step` on later turns of the
    // window's loop. The ids (and with them ids(), row_of() and the
    // selection rule of a rebuild) are the whole list's at once; a row not
    // yet shown cannot be selected, and a selection that belongs there is
    // made when its row comes in.
    void refill_in_steps(std::vector<std::optional<std::int64_t>> ids,
                         std::function<std::string(std::size_t)> text_of,
                         std::chrono::milliseconds step = std::chrono::milliseconds(25));
    // Whether rows of a fill in steps are still to come.
    bool filling() const { return static_cast<bool>(text_of_); }
    // Adds the next rows for at most `step`; false when no row is left.
    // The timer calls it; tests and benchmarks may too.
    bool fill_step();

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
    void end_steps();
    void schedule_step();
    // The selected row, or the row waiting to be selected in a fill in steps.
    std::optional<std::size_t> current_selection() const;

    wxListBox* list_;
    std::vector<std::optional<std::int64_t>> ids_;
    // A fill in steps: the text of a row, the rows shown so far, the row to
    // select when it comes in, the length of a step and the timer of the
    // next one (made on first use). A list box destroyed before this object
    // is forgotten (wxEVT_DESTROY), so neither a step nor the destructor
    // touches it.
    std::function<std::string(std::size_t)> text_of_;
    std::size_t shown_ = 0;
    std::optional<std::size_t> pending_selection_;
    std::chrono::milliseconds step_{25};
    std::unique_ptr<wxTimer> timer_;
    std::shared_ptr<EpisodeList*> alive_;
};

}  // namespace tidelark::ui
