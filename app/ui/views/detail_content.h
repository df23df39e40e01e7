#pragma once
// The pages of the detail pane, as the web view shows them (a complete HTML
// document) and as the text fallback shows them (plain text and a list of
// links). Pure functions of what they are given: the window's state supplies
// the facts it has to look up (hints, the chapters section).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/description_html.h"
#include "core/library/records.h"
#include "core/loudness/analysis.h"
#include "feed/text.h"

namespace tidelark::ui {

// One page of the pane in both forms.
struct DetailContent {
    std::string html;             // the whole document, for the web view
    std::string text;             // the same page as plain text, for the fallback field
    std::vector<TextLink> links;  // the fallback's link list

    bool operator==(const DetailContent&) const = default;
};

// The pane's colours: the dark set when the system appearance is dark.
DetailPalette detail_palette(bool dark);

// What the episode page shows besides the record: its hints in order and the
// chapters section, when there is one.
struct EpisodePageFacts {
    std::vector<std::string> hints;
    std::optional<DetailSection> chapters;
};

// The loudness hint of a stored measurement: "audio.measured" with the
// loudness at one decimal and the number of skip spans its silences give.
std::string measured_hint(std::uint8_t lang, const EpisodeAnalysis& analysis);

// The chapters section by the first rule that applies: the chapters, a job
// still loading them, the last failure with the way to retry, chapters looked
// for and none found; none otherwise.
std::optional<DetailSection> chapters_section(std::uint8_t lang, const Episode& episode, bool loading,
                                              const std::string* failure);

// The page of an episode.
DetailContent episode_page(std::uint8_t lang, const Episode& episode, const EpisodePageFacts& facts,
                           const DetailPalette& palette);

// A page of plain text (a podcast's summary, a transcript).
DetailContent plain_text_page(std::uint8_t lang, std::string_view title, std::string_view heading,
                              std::string_view body, const DetailPalette& palette);

}  // namespace tidelark::ui
