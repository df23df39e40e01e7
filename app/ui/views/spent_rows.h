#pragma once
// Rows that a list takes one by one, in order, over many turns of the event
// loop, and that are let go of as they are taken.

#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace tidelark::ui {

// Each row is moved out when taken; the rows not yet taken move to a block of
// their own whenever a quarter of the block holds spent rows, so the memory of a
// hundred thousand rows (14 MB for the inbox after a first refresh) goes back
// while the list fills rather than after it, when the list's own rows are
// all there too. `released` is called after each such move and after the last
// row: the spent rows' texts are freed by then.
template <class Row>
class SpentRows {
public:
    // Below this many spent rows a block is not moved: a small list is not
    // worth a copy.
    static constexpr std::size_t SMALLEST_MOVE = 1000;

    explicit SpentRows(std::vector<Row> rows, std::function<void()> released = {})
        : rows_(std::move(rows)), count_(rows_.size()), released_(std::move(released)) {}

    std::size_t size() const { return count_; }
    // Rows still held, spent or not, in the current block.
    std::size_t held() const { return rows_.size(); }

    // Row `i`; rows are taken in order, each once.
    Row take(std::size_t i) {
        Row row = std::move(rows_[i - first_]);
        const std::size_t spent = i + 1 - first_;
        if (i + 1 == count_) {
            std::vector<Row>().swap(rows_);
            first_ = count_;
            if (released_) released_();
        } else if (spent >= SMALLEST_MOVE && spent * 4 >= rows_.size()) {
            std::vector<Row> rest(std::make_move_iterator(rows_.begin() + static_cast<std::ptrdiff_t>(spent)),
                                  std::make_move_iterator(rows_.end()));
            rows_.swap(rest);
            first_ = i + 1;
            std::vector<Row>().swap(rest);
            if (released_) released_();
        }
        return row;
    }

private:
    std::vector<Row> rows_;
    std::size_t first_ = 0;  // the number of the first row in `rows_`
    std::size_t count_;
    std::function<void()> released_;
};

}  // namespace tidelark::ui
