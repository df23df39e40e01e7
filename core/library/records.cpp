/*
 * Turns the three podcast preferences into their stored words and back, formats the current UTC
 * time and marks an episode played. Each `parse` accepts any text without an error by falling back
 * to one value, and the matching `word` gives text that `parse` maps to the same value.
 */
#include "core/library/records.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace tidelark {

NewEpisodeTarget NewEpisodeTarget::parse(std::string_view text) {
    if (text == "queue_front") return QueueFront;
    if (text == "queue_end") return QueueEnd;
    return Inbox;
}

std::string_view NewEpisodeTarget::word() const {
    switch (v_) {
        case QueueFront: return "queue_front";
        case QueueEnd: return "queue_end";
        case Inbox: break;
    }
    return "inbox";
}

AutoDownload AutoDownload::parse(std::string_view text) {
    // "future" and "all" are the words of an earlier program generation.
    if (text == "new_episode" || text == "future" || text == "all") return NewEpisode;
    if (text == "queue_added") return QueueAdded;
    if (text == "both") return Both;
    // Differs from a default-constructed AutoDownload, which is NewEpisode: unknown text turns
    // downloads off.
    return Never;
}

std::string_view AutoDownload::word() const {
    switch (v_) {
        // Text read as "future" or "all" comes back out as this word.
        case NewEpisode: return "new_episode";
        case QueueAdded: return "queue_added";
        case Both: return "both";
        case Never: break;
    }
    return "never";
}

DownloadRetention DownloadRetention::parse(std::string_view text) {
    if (text == "unlimited") return Unlimited;
    if (text == "last_5") return Last5;
    if (text == "queue_only") return QueueOnly;
    // "last_3" itself also arrives here, having no test of its own.
    return Last3;
}

std::string_view DownloadRetention::word() const {
    switch (v_) {
        case Unlimited: return "unlimited";
        case Last5: return "last_5";
        case QueueOnly: return "queue_only";
        case Last3: break;
    }
    return "last_3";
}

std::string rfc3339_utc_now() {
    using namespace std::chrono;
    const auto now = time_point_cast<nanoseconds>(system_clock::now());
    // Rounds down, not toward zero, so the time of day is never negative, even before 1970.
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss<nanoseconds> tod{now - day};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                   tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    const auto nanos = tod.subseconds().count();
    if (nanos != 0) {
        // Picks the shortest lossless group: 120,000,000 ns gives ".120", 120,500,000 gives
        // ".120500", and 120,500,001 gives ".120500001".
        if (nanos % 1'000'000 == 0) {
            text += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            text += fmt::format(".{:06}", nanos / 1'000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
    }
    text += "+00:00";
    return text;
}

bool Episode::mark_played() {
    // Keeps a repeated call from counting a second play or moving `last_played`.
    if (is_played) return false;
    is_played = true;
    in_inbox = false;
    play_count += 1;
    last_played = rfc3339_utc_now();
    return true;
}

}  // namespace tidelark
