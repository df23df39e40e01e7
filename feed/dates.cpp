/*
 * Turns date and duration text into numbers and writes timestamps back as text. The date parsers
 * move a cursor `p` over the text through small readers, then hand the fields to `make`, which
 * checks their ranges and builds the UTC time with `days_from_civil`. `parse_feed_date` tries the
 * formats in turn, and `format_rfc3339` runs the day arithmetic backwards. Unreadable input gives
 * an empty optional, and calls share nothing but constant tables.
 */
#include "feed/dates.h"

#include <array>
#include <cstdio>

#include "feed/strings.h"

namespace tidelark::feed {

// Years are counted from March, which puts the leap day last and lets one formula cover the
// months. 1970-01-01 becomes year 1969: era 4, year of era 369, day of year 306, day of era
// 135080, and 4 * 146097 + 135080 - 719468 = 0. Ranges are not checked here; `make` does that
// before it calls.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Integer division cuts toward zero, so negative years are shifted to round down. Year -1
    // gives era -1 and year of era 399, which keeps `yoe` in 0..399 and its cast to unsigned
    // valid.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March counts as month 0 and February as 11. The fraction yields the days before the month:
    // for April, (153 * 1 + 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

// Unlike `std::isdigit`, this depends on no locale and accepts negative `char` values, which bytes
// above 0x7F may be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1..12, as it indexes the table unchecked.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, int n, int& value) {
    // The length is tested first, so the loop stays inside the text. On failure `pos` has not
    // moved, but `value` may hold a partial number.
    if (pos + static_cast<std::size_t>(n) > s.size()) return false;
    value = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[pos + static_cast<std::size_t>(i)];
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    pos += static_cast<std::size_t>(n);
    return true;
}

// Reads one or more digits (at most `max`).
bool some_digits(std::string_view s, std::size_t& pos, int max, int& value, int& count) {
    // Stops after `max` digits even when more follow, leaving the rest to the caller's next check:
    // a day "123" reads as 12, and the "3" then fails as a month name. `count` lets the caller
    // tell year "24" from "0024".
    value = 0;
    count = 0;
    while (pos < s.size() && is_digit(s[pos]) && count < max) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++count;
    }
    return count > 0;
}

// Reads the digits of a fraction of a second at `pos` into `nanos` (digits past
// the ninth are dropped); returns how many digits there were.
int fraction_digits(std::string_view s, std::size_t& pos, std::uint32_t& nanos) {
    int n = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        // `nanos` must come in as zero, since digits are appended to it. Nine digits fit in 32
        // bits; later ones are counted but not stored.
        if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        ++n;
        ++pos;
    }
    // Scales short fractions up to nanoseconds: "5" is one digit, so eight more factors of ten
    // give 500000000.
    for (int i = n; i < 9; ++i) nanos *= 10;
    return n;
}

// The last step of the date parsers, and the place where field ranges are checked. The readers
// yield no negative numbers, so hours, minutes and seconds need just an upper bound.
std::optional<Timestamp> make(std::int64_t y, int mo, int d, int h, int mi, int sec, std::uint32_t nanos,
                              std::int64_t offset_seconds) {
    // The month test must come before `days_in_month`, which would otherwise read outside its
    // table.
    if (mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(days_in_month(y, static_cast<unsigned>(mo))) || h > 23 ||
        mi > 59 || sec > 60)
        return std::nullopt;
    if (sec == 60) sec = 59;  // a leap second counts as the second before it
    std::int64_t days = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The offset is subtracted because a zone east of UTC is ahead of it: 12:00 at +02:00 loses
    // 7200 seconds and becomes 10:00 UTC.
    return Timestamp{days * 86400 + h * 3600 + mi * 60 + sec - offset_seconds, nanos};
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
    std::size_t p = 0;
    int y, mo, d, h, mi, sec;
    // In this chain each `p >= s.size()` guards the `s[p++]` after it, and that step moves past
    // the separator. Reordering the terms would read past the end or at the wrong place.
    if (!digits(s, p, 4, y) || p >= s.size() || s[p++] != '-' || !digits(s, p, 2, mo) || p >= s.size() ||
        s[p++] != '-' || !digits(s, p, 2, d))
        return std::nullopt;
    if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return std::nullopt;
    ++p;
    if (!digits(s, p, 2, h) || p >= s.size() || s[p++] != ':' || !digits(s, p, 2, mi) || p >= s.size() ||
        s[p++] != ':' || !digits(s, p, 2, sec))
        return std::nullopt;
    std::uint32_t nanos = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        // A dot must be followed by at least one digit here.
        if (fraction_digits(s, p, nanos) == 0) return std::nullopt;
    }
    // The zone is required, so text that ends after the seconds is refused.
    if (p >= s.size()) return std::nullopt;
    std::int64_t offset = 0;
    if (s[p] == 'Z' || s[p] == 'z') {
        ++p;
    } else if (s[p] == '+' || s[p] == '-') {
        int sign = s[p] == '-' ? -1 : 1;
        ++p;
        int oh, om;
        if (!digits(s, p, 2, oh) || p >= s.size() || s[p++] != ':' || !digits(s, p, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    // Trailing text fails the whole parse, which lets `parse_feed_date` go on to its next format.
    if (p != s.size()) return std::nullopt;
    return make(y, mo, d, h, mi, sec, nanos, offset);
}

namespace {

// Moves past blanks, line breaks and parenthesised comments in any mix. It may move nothing, so
// callers use it wherever a gap is optional.
void skip_cfws(std::string_view s, std::size_t& p) {
    while (p < s.size()) {
        char c = s[p];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++p;
        } else if (c == '(') {
            // Comments nest: in "(a(b))" the depth goes 1, 2, 1, 0 and the last parenthesis ends
            // it. An unclosed comment runs to the end of the text.
            int depth = 0;
            while (p < s.size()) {
                if (s[p] == '(') ++depth;
                if (s[p] == ')' && --depth == 0) {
                    ++p;
                    break;
                }
                ++p;
            }
        } else {
            break;
        }
    }
}

// May return an empty word without moving `p`; callers rely on the name lookups to refuse it.
std::string_view word(std::string_view s, std::size_t& p) {
    std::size_t start = p;
    while (p < s.size() && ((s[p] >= 'a' && s[p] <= 'z') || (s[p] >= 'A' && s[p] <= 'Z'))) ++p;
    return s.substr(start, p - start);
}

// Returns 1..12, or 0 for no match. Three letters decide, so "Sep", "Sept" and "September" all
// give 9.
int month_number(std::string_view w) {
    static constexpr std::array<std::string_view, 12> NAMES = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    if (w.size() < 3) return 0;
    for (std::size_t i = 0; i < NAMES.size(); ++i)
        if (iequals_ascii(w.substr(0, 3), NAMES[i])) return static_cast<int>(i) + 1;
    return 0;
}

// Compares the whole word, unlike the month lookup. An empty word finds nothing, so a stray symbol
// in the zone's place fails the parse.
std::optional<int> zone_offset_minutes(std::string_view w) {
    struct Zone {
        std::string_view name;
        int minutes;
    };
    static constexpr Zone ZONES[] = {{"gmt", 0},        {"ut", 0},         {"utc", 0},        {"z", 0},
                                     {"est", -5 * 60},  {"edt", -4 * 60},  {"cst", -6 * 60},  {"cdt", -5 * 60},
                                     {"mst", -7 * 60},  {"mdt", -6 * 60},  {"pst", -8 * 60},  {"pdt", -7 * 60}};
    for (const auto& z : ZONES)
        if (iequals_ascii(w, z.name)) return z.minutes;
    // Other military letters carry no reliable meaning; RFC 2822 reads them as -0000.
    if (w.size() == 1) return 0;
    return std::nullopt;
}

}  // namespace

// Reads weekday, day, month, year, time and zone in that order, with `skip_cfws` between the
// parts. No blank is needed where the kind of character already ends a part.
std::optional<Timestamp> parse_rfc2822(std::string_view s) {
    std::size_t p = 0;
    skip_cfws(s, p);
    // Optional weekday, normally with its comma; it is not checked against the date.
    if (p < s.size() && ((s[p] >= 'a' && s[p] <= 'z') || (s[p] >= 'A' && s[p] <= 'Z'))) {
        static constexpr std::array<std::string_view, 7> DAYS = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
        std::string_view w = word(s, p);
        bool weekday = false;
        for (auto name : DAYS) weekday = weekday || (w.size() >= 3 && iequals_ascii(w.substr(0, 3), name));
        if (!weekday) return std::nullopt;
        skip_cfws(s, p);
        if (p < s.size() && s[p] == ',') ++p;
    }
    skip_cfws(s, p);
    int d, count;
    if (!some_digits(s, p, 2, d, count)) return std::nullopt;
    skip_cfws(s, p);
    if (p < s.size() && s[p] == '-') ++p;  // "01-May-2024" appears in the wild
    int mo = month_number(word(s, p));
    if (!mo) return std::nullopt;
    skip_cfws(s, p);
    if (p < s.size() && s[p] == '-') ++p;
    int y;
    if (!some_digits(s, p, 4, y, count)) return std::nullopt;
    // The digit count decides, not the value: "24" becomes 2024, "99" becomes 1999 and "124"
    // becomes 2024, while "0024" stays year 24.
    if (count == 2) y += y < 50 ? 2000 : 1900;
    else if (count == 3) y += 1900;
    skip_cfws(s, p);
    // `sec` starts at zero because the seconds may be left out.
    int h, mi, sec = 0;
    if (!some_digits(s, p, 2, h, count) || p >= s.size() || s[p++] != ':' || !digits(s, p, 2, mi))
        return std::nullopt;
    if (p < s.size() && s[p] == ':') {
        ++p;
        if (!digits(s, p, 2, sec)) return std::nullopt;
    }
    std::uint32_t nanos = 0;
    if (p < s.size() && s[p] == '.') {  // fractions are not RFC 2822 but harmless
        ++p;
        fraction_digits(s, p, nanos);
    }
    skip_cfws(s, p);
    std::int64_t offset = 0;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        int sign = s[p] == '-' ? -1 : 1;
        ++p;
        int oh, om;
        if (!digits(s, p, 2, oh)) return std::nullopt;
        // Accepts both "+0200" and "+02:00".
        if (p < s.size() && s[p] == ':') ++p;
        if (!digits(s, p, 2, om) || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    } else if (p < s.size()) {
        auto zone = zone_offset_minutes(word(s, p));
        if (!zone) return std::nullopt;
        offset = *zone * 60;
    }
    skip_cfws(s, p);
    if (p != s.size()) return std::nullopt;
    return make(y, mo, d, h, mi, sec, nanos, offset);
}

std::optional<Timestamp> parse_ymd(std::string_view s) {
    std::size_t p = 0;
    int y, mo, d;
    if (!digits(s, p, 4, y) || p >= s.size() || s[p++] != '-' || !digits(s, p, 2, mo) || p >= s.size() ||
        s[p++] != '-' || !digits(s, p, 2, d) || p != s.size())
        return std::nullopt;
    return make(y, mo, d, 0, 0, 0, 0, 0);
}

// The order cannot confuse the formats: in "2024-05-01" the RFC 2822 reader takes "20" as the day
// and fails on the month. The last attempt drops everything from the "T" or blank on, so a date
// with an unreadable time still counts as midnight UTC.
std::optional<Timestamp> parse_feed_date(std::string_view text) {
    std::string_view t = trim(text);
    if (auto r = parse_rfc2822(t)) return r;
    if (auto r = parse_rfc3339(t)) return r;
    return parse_ymd(t.substr(0, t.find_first_of("T ")));
}

std::string format_rfc3339(const Timestamp& t) {
    std::int64_t days = t.seconds / 86400;
    std::int64_t rem = t.seconds % 86400;
    // The remainder of a negative time is negative and must be moved into the day before. Second
    // -1 becomes day -1 with 86399 left, or 1969-12-31T23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days (inverse of days_from_civil).
    std::int64_t z = days + 719468;
    // Rounds down for negative days, as `days_from_civil` does for years, so `doe` stays in
    // 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365. For day 0, `doe` is 135080
    // and (135080 - 92 + 3 - 0) / 365 gives year 369 of the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month back; January and February belong to the next civil year, hence
    // the addition to `y`.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                          static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
    std::string out(buf, static_cast<std::size_t>(n));
    if (t.nanos != 0) {
        // Picks the shortest of three widths that loses nothing: 500000000 prints ".500" and 1500
        // prints ".000001500".
        if (t.nanos % 1000000 == 0) n = std::snprintf(buf, sizeof buf, ".%03u", t.nanos / 1000000);
        else if (t.nanos % 1000 == 0) n = std::snprintf(buf, sizeof buf, ".%06u", t.nanos / 1000);
        else n = std::snprintf(buf, sizeof buf, ".%09u", t.nanos);
        out.append(buf, static_cast<std::size_t>(n));
    }
    out += "+00:00";
    return out;
}

// "1:02:03.5" splits at the dot into a clock of 3723 seconds and a fraction of 500000000, giving
// 3723500000000. Signs are refused because they are not digits.
std::optional<std::int64_t> parse_duration_ns(std::string_view text) {
    std::string_view t = trim(text);
    std::string_view clock = t.substr(0, t.find('.'));
    std::string_view frac = clock.size() < t.size() ? t.substr(clock.size() + 1) : std::string_view();
    if (clock.empty() && frac.empty()) return std::nullopt;
    std::int64_t seconds = 0;
    int pieces = 0;
    std::size_t start = 0;
    // The bound includes the end, so a trailing colon leaves an empty piece that is refused.
    while (start <= clock.size()) {
        std::size_t colon = clock.find(':', start);
        std::string_view piece = clock.substr(start, colon == std::string_view::npos ? clock.npos : colon - start);
        // At most three pieces of twelve digits keep the sums below far from the 64-bit limit. An
        // empty clock fails here too, so ".5" is unreadable.
        if (piece.empty() || piece.size() > 12 || ++pieces > 3) return std::nullopt;
        std::int64_t v = 0;
        for (char c : piece) {
            if (!is_digit(c)) return std::nullopt;
            v = v * 10 + (c - '0');
        }
        // Each further piece moves the earlier ones up by sixty. Pieces have no upper limit of 59:
        // "90:00" is 5400 seconds.
        seconds = seconds * 60 + v;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    std::int64_t nanos = 0;
    int n = 0;
    for (char c : frac) {
        if (!is_digit(c)) return std::nullopt;
        if (n < 9) nanos = nanos * 10 + (c - '0');
        ++n;
    }
    for (int i = n; i < 9 && n > 0; ++i) nanos *= 10;
    // The spare second leaves room for the nanoseconds, so neither the product nor the sum can
    // overflow.
    if (seconds > INT64_MAX / 1000000000 - 1) return std::nullopt;
    return seconds * 1000000000 + nanos;
}

}  // namespace tidelark::feed
