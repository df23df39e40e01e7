#pragma once
// Dates and durations as feeds write them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "feed/feed_model.h"

namespace tidelark::feed {

// "YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)"; "t" or a blank may stand for "T".
std::optional<Timestamp> parse_rfc3339(std::string_view text);

// RFC 2822, leniently: optional weekday (not checked), one- or two-digit day,
// month names of any case (full names too), two- or three-digit years
// (<50 → 20xx), optional seconds, numeric, named or military zones, a
// missing zone read as UTC, comments in parentheses ignored.
std::optional<Timestamp> parse_rfc2822(std::string_view text);

// "YYYY-MM-DD" as midnight UTC.
std::optional<Timestamp> parse_ymd(std::string_view text);

// What a feed's date element means: RFC 2822, else RFC 3339, else a leading
// "YYYY-MM-DD".
std::optional<Timestamp> parse_feed_date(std::string_view text);

// RFC 3339 in UTC with "+00:00"; fractions only when not zero, 3, 6 or 9 digits.
std::string format_rfc3339(const Timestamp& t);

// A duration "[[H:]M:]S[.frac]" in nanoseconds; none when unreadable or negative.
std::optional<std::int64_t> parse_duration_ns(std::string_view text);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);

}  // namespace tidelark::feed
