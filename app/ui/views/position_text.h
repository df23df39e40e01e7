#pragma once
// The texts of the position row: minutes and seconds of a time, the position
// against the duration, the slider's range, and the buffering text.

#include <cstdint>
#include <optional>
#include <string>

namespace tidelark::ui {

// The text shown while nothing is loaded: "–:–– / –:––".
extern const char* const NO_POSITION_TEXT;

// A time in milliseconds as "m:ss" below an hour, else "h:mm:ss"; negative
// counts as 0, the fraction of a second is dropped.
std::string time_text(std::int64_t ms);

// What the position row reads from the player and the loaded episode.
struct PlaybackPosition {
    bool has_player = false;
    bool has_episode = false;
    std::uint64_t position_frames = 0;
    std::uint32_t sample_rate = 0;     // 0 counts as 1
    std::int64_t player_duration_ms = 0;
    std::int64_t episode_duration_ms = 0;  // the stored duration, the fallback

    std::int64_t position_ms() const;
};

// "12:34 / 1:02:03"; the position alone when no duration is known; the
// no-position text without a player or an episode.
std::string position_text(const PlaybackPosition& playback);

// The slider's maximum in whole seconds: the player's duration when known,
// else the episode's stored one, else 0.
std::uint32_t slider_max_secs(const PlaybackPosition& playback);

// The slider's value in whole seconds (0 without a player).
int slider_value_secs(const PlaybackPosition& playback);

// "Buffering… (3 s)" from the translated word and the seconds waited.
std::string buffering_text(const std::string& buffering_word, std::int64_t seconds);

}  // namespace tidelark::ui
