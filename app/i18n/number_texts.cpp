/*
 * Turns plain counts into short phrases by whole division or by stepping through decimal units.
 * Sentences come from tr in the given language, while unit marks such as "kB", "min" and "s" are
 * the same in both.
 */
#include "app/i18n/number_texts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "app/i18n/i18n.h"

namespace tidelark::i18n {

std::string relative_time(std::uint8_t lang, std::int64_t elapsed_secs) {
    constexpr std::int64_t HOUR = 3600;
    constexpr std::int64_t DAY = 86400;
    if (elapsed_secs < HOUR) {
        return tr(lang, "time.just_now");
    }
    if (elapsed_secs < DAY) {
        // The division cuts: 86,399 s gives 23, so the hours never reach 24.
        return tr(lang, "time.hours_ago", {{"n", elapsed_secs / HOUR}});
    }
    return tr(lang, "time.days_ago", {{"n", elapsed_secs / DAY}});
}

std::string size_text(std::uint64_t bytes, std::uint8_t lang) {
    if (bytes < 1000) {
        return std::to_string(bytes) + " B";
    }
    constexpr std::array<const char*, 4> UNITS = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // The unit is settled before rounding: 999,500 bytes stay 999.5 kB and read "1000 kB", not
    // "1.0 MB". The index bound keeps larger values in TB.
    while (value >= 1000.0 && unit + 1 < UNITS.size()) {
        value /= 1000.0;
        ++unit;
    }
    std::string number;
    // Tests the unrounded value, so 9,999 bytes read "10.0 kB" but 10,000 read "10 kB".
    if (value < 10.0) {
        // printf rounds the binary value exactly, an exact tie to the even digit.
        std::array<char, 32> buffer{};
        std::snprintf(buffer.data(), buffer.size(), "%.1f", value);
        number = buffer.data();
    } else {
        number = std::to_string(std::llround(value));
    }
    if (lang == GERMAN) {
        std::replace(number.begin(), number.end(), '.', ',');
    }
    return number + " " + UNITS[unit];
}

std::string skip_label(std::uint8_t lang, std::int64_t skip_ms) {
    if (skip_ms <= 0) {
        return tr(lang, "podcast.skip_off");
    }
    // Part seconds are cut: 59,999 ms gives 59.
    const std::int64_t seconds = (skip_ms / 1000) % 60;
    const std::int64_t minutes = skip_ms / 60000;
    if (skip_ms < 60000) {
        return std::to_string(seconds) + " s";
    }
    if (seconds != 0) {
        return std::to_string(minutes) + " min " + std::to_string(seconds) + " s";
    }
    return std::to_string(minutes) + " min";
}

}  // namespace tidelark::i18n
