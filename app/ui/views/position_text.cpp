/*
 * Turns a playback snapshot into the label and slider numbers of the position row. Frames become
 * milliseconds in position_ms, which both the label and the slider value build on; the label and
 * the slider maximum prefer the player's duration to the stored one. Nothing is kept between
 * calls.
 */
#include "app/ui/views/position_text.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tidelark::ui {

const char* const NO_POSITION_TEXT = "–:–– / –:––";

std::string time_text(std::int64_t ms) {
    const std::int64_t t = std::max<std::int64_t>(ms, 0);
    const std::int64_t h = t / 3'600'000;
    // 3,723,000 ms is 3723 s: 3723 % 3600 leaves 123 s, so 2 minutes here, with 3 seconds and 1
    // hour beside them.
    const std::int64_t m = (t / 1000 % 3600) / 60;
    const std::int64_t s = t / 1000 % 60;
    if (t < 3'600'000) return fmt::format("{}:{:02}", m, s);
    return fmt::format("{}:{:02}:{:02}", h, m, s);
}

std::int64_t PlaybackPosition::position_ms() const {
    const std::uint64_t rate = sample_rate == 0 ? 1 : sample_rate;
    // Frames times 1000 cannot overflow for any real position; saturate anyway.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 1000;
    // Multiplying before dividing keeps the part below a second: 22,050 frames at 44,100 give 500
    // ms, not 0.
    const std::uint64_t ms = position_frames > limit ? position_frames / rate * 1000 : position_frames * 1000 / rate;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

std::string position_text(const PlaybackPosition& playback) {
    if (!playback.has_player || !playback.has_episode) return NO_POSITION_TEXT;
    const std::int64_t position = playback.position_ms();
    std::int64_t duration = playback.player_duration_ms;
    if (duration <= 0) duration = playback.episode_duration_ms;
    if (duration <= 0) return time_text(position);
    return time_text(position) + " / " + time_text(duration);
}

std::uint32_t slider_max_secs(const PlaybackPosition& playback) {
    std::int64_t ms = 0;
    // One millisecond is enough to win over the stored duration, so a player duration of 500 ms
    // gives a maximum of 0.
    if (playback.has_player && playback.player_duration_ms >= 1) {
        ms = playback.player_duration_ms;
    } else if (playback.has_episode) {
        ms = std::max<std::int64_t>(playback.episode_duration_ms, 0);
    }
    return static_cast<std::uint32_t>(std::min<std::int64_t>(ms / 1000, std::numeric_limits<int>::max()));
}

int slider_value_secs(const PlaybackPosition& playback) {
    if (!playback.has_player) return 0;
    // Capped before the cast, since 64-bit seconds need not fit an int.
    return static_cast<int>(std::min<std::int64_t>(playback.position_ms() / 1000, std::numeric_limits<int>::max()));
}

std::string buffering_text(const std::string& buffering_word, std::int64_t seconds) {
    return fmt::format("{} ({} s)", buffering_word, std::max<std::int64_t>(seconds, 0));
}

}  // namespace tidelark::ui
