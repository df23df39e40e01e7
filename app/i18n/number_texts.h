#pragma once
// Short phrases for numbers in the dialogs: how long ago, how many bytes,
// how long a skip. Pure functions; the language byte as in i18n.h.

#include <cstdint>
#include <string>

namespace tidelark::i18n {

// "time.just_now" below one hour (negative included), else whole hours
// ("time.hours_ago") below one day, else whole days ("time.days_ago").
std::string relative_time(std::uint8_t lang, std::int64_t elapsed_secs);

// Bytes below 1000 as "999 B"; else in decimal units kB, MB, GB, TB: one
// decimal below 10 ("1.2 kB", ties to the even digit), else a whole number
// rounded half away from zero ("1000 kB"). German writes a decimal comma.
std::string size_text(std::uint64_t bytes, std::uint8_t lang);

// "podcast.skip_off" for 0 ms and below; else "59 s", "1 min 1 s", "10 min".
std::string skip_label(std::uint8_t lang, std::int64_t skip_ms);

}  // namespace tidelark::i18n
