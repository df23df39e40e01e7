#pragma once
// Rows that a list takes one by one, in order, over many turns of the event
// loop, and that are let go of as they are taken.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace tidelark::ui {

// The rows are moved into blocks of BLOCK rows when they are handed over;
// each row is moved out when taken and each block freed once its rows are
// taken, so the memory of a hundred thousand rows (14 MB for the inbox after
// a first refresh, and their texts) goes back while the list fills rather
// than after it, when the list's own rows are all there too. `released` is
// called after every RELEASE_EVERY blocks and after the last row: the spent
// rows' texts are freed by then.
template <class Row>
class SpentRows {
public:
    static constexpr std::size_t BLOCK = 4096;
    static constexpr std::size_t RELEASE_EVERY = 8;

    explicit SpentRows(std::vector<Row> rows, std::function<void()> released = {})
        : count_(rows.size()), released_(std::move(released)) {
        blocks_.reserve((count_ + BLOCK - 1) / BLOCK);
        for (std::size_t first = 0; first < count_; first += BLOCK) {
            const auto begin = rows.begin() + static_cast<std::ptrdiff_t>(first);
            const auto end = rows.begin() + static_cast<std::ptrdiff_t>(std::min(count_, first + BLOCK));
            blocks_.emplace_back(std::make_move_iterator(begin), std::make_move_iterator(end));
        }
    }

    std::size_t size() const { return count_; }
    // Rows still held, taken or not, in the blocks not yet freed.
    std::size_t held() const {
        std::size_t n = 0;
        for (const auto& block : blocks_) n += block.size();
        return n;
    }

    // Row `i`; rows are taken in order, each once.
    Row take(std::size_t i) {
        const std::size_t block = i / BLOCK;
        Row row = std::move(blocks_[block][i % BLOCK]);
        const bool last = i + 1 == count_;
        if (last || i % BLOCK == BLOCK - 1) {
            std::vector<Row>().swap(blocks_[block]);
            if (released_ && (last || block % RELEASE_EVERY == RELEASE_EVERY - 1)) released_();
        }
        return row;
    }

private:
    std::size_t count_;
    std::vector<std::vector<Row>> blocks_;
    std::function<void()> released_;
};

}  // namespace tidelark::ui
