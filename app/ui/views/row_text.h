#pragma once
// The texts of the episode and podcast rows in the queue, inbox, library tree
// and preview lists. The words a screen reader needs (played, favourite,
// downloaded, progress, in the queue, playing) are part of each row's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/library/records.h"

namespace tidelark::ui {

// The translated words of the rows, looked up once per refill instead of once
// per row.
struct RowWords {
    std::string progress;  // "{p} % listened"
    std::string queued;    // "In queue"
    std::string playing;   // "Playing"

    static RowWords for_language(std::uint8_t lang);
};

// How much of the episode was heard, 0 to 100, truncated; none when nothing
// is shown (no duration, no position, or played).
std::optional<int> progress_percent(const Episode& episode);

// The row of an episode: state marks, title, the podcast title when given and
// not blank, downloaded, play count, progress, date, queued and playing words.
std::string episode_row_text(const RowWords& words, const Episode& episode,
                             std::optional<std::string_view> podcast_title, bool queued, bool playing);
std::string episode_row_text(std::uint8_t lang, const Episode& episode, std::optional<std::string_view> podcast_title,
                             bool queued, bool playing);

// The podcast's title, then its last update as a date in brackets when readable.
std::string podcast_row_text(const Podcast& podcast);

// A podcast item of the library tree: the row text and the number of its
// listed episodes in square brackets.
std::string podcast_item_text(const Podcast& podcast, std::size_t count);

}  // namespace tidelark::ui
