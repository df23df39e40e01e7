/*
 * Builds the one-line texts of episode and podcast rows by appending parts in a fixed order,
 * leaving out those with nothing to say. Translated words arrive in a RowWords, so a caller
 * filling a list can look them up once and pass them to each episode row. Dates go through one
 * shared formatter, and a podcast item extends the plain podcast row.
 */
#include "app/ui/views/row_text.h"

#include <algorithm>
#include <cmath>

#include "app/i18n/i18n.h"
#include "core/trim.h"
#include "feed/text.h"

namespace tidelark::ui {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
    // again. `from` must not be empty, as an empty match would be found without end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

// The values fill the fields by position, so their order must stay that of the struct.
RowWords RowWords::for_language(std::uint8_t lang) {
    return {i18n::tr(lang, "episode.progress"), i18n::tr(lang, "a11y.queued"), i18n::tr(lang, "a11y.playing")};
}

std::optional<int> progress_percent(const Episode& episode) {
    // Ruling out a zero duration here also keeps the division below defined.
    if (episode.duration <= 0 || episode.last_position <= 0 || episode.is_played) return std::nullopt;
    const double percent =
        static_cast<double>(episode.last_position) / static_cast<double>(episode.duration) * 100.0;
    // 429 of 1000 is about 42.9 and gives 42; 5000 of 1000 is held at 100.
    return static_cast<int>(std::trunc(std::clamp(percent, 0.0, 100.0)));
}

std::string episode_row_text(const RowWords& words, const Episode& episode,
                             std::optional<std::string_view> podcast_title, bool queued, bool playing) {
    std::string row;
    row.reserve(episode.title.size() + 64);
    row += episode.is_played ? "✓ " : "○ ";
    if (episode.is_favorite) row += "⭐ ";
    row += episode.title;
    if (podcast_title) {
        const std::string_view trimmed = trim_white_space(*podcast_title);
        if (!trimmed.empty()) {
            row += " — ";
            row += trimmed;
        }
    }
    if (episode.downloaded) row += " 💾";
    if (episode.play_count > 0) {
        row += " (▶";
        row += std::to_string(episode.play_count);
        row += ")";
    }
    // Tests for a value, not for a non-zero one: position 1 of 1000 still shows 0 percent.
    if (const auto percent = progress_percent(episode)) {
        std::string progress = words.progress;
        replace_all(progress, "{p}", std::to_string(*percent));
        row += " (";
        row += progress;
        row += ")";
    }
    if (episode.published) {
        // The brackets are added only once the date could be formatted, so an unreadable one
        // leaves no empty pair.
        if (const auto date = text::format_display_date(*episode.published)) {
            row += " (";
            row += *date;
            row += ")";
        }
    }
    if (queued) {
        row += " — ";
        row += words.queued;
    }
    if (playing) {
        row += " — ";
        row += words.playing;
    }
    return row;
}

std::string episode_row_text(std::uint8_t lang, const Episode& episode, std::optional<std::string_view> podcast_title,
                             bool queued, bool playing) {
    return episode_row_text(RowWords::for_language(lang), episode, podcast_title, queued, playing);
}

std::string podcast_row_text(const Podcast& podcast) {
    std::string row = podcast.title;
    if (podcast.last_updated) {
        if (const auto date = text::format_display_date(*podcast.last_updated)) {
            row += "  (";
            row += *date;
            row += ")";
        }
    }
    return row;
}

std::string podcast_item_text(const Podcast& podcast, std::size_t count) {
    return podcast_row_text(podcast) + " [" + std::to_string(count) + "]";
}

}  // namespace tidelark::ui
