#pragma once
// What the results of the feed job leave behind: the feeds of a refresh or an
// import stored as their parts arrive, and the body of the desktop
// notification of new episodes. Notification services read the body as a
// small markup language, so titles are escaped and cut to a length a
// notification can show.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/library/library.h"
#include "app/jobs/stored_feeds.h"
#include "core/records.h"

namespace tidelark::ui {

// Titles listed by name; the rest are counted as "… (+n)".
inline constexpr std::size_t NOTIFY_TITLES_SHOWN = 5;
static_assert(NOTIFY_TITLES_SHOWN <= NEW_EPISODE_TITLES_KEPT, "the notes keep the titles the notification shows");
// Longest title shown, in characters; a longer one ends in "…".
inline constexpr std::size_t NOTIFY_TITLE_MAX_CHARS = 120;

// `&`, `<` and `>` as the notification markup's entities.
std::string escape_notification_markup(std::string_view text);

// At most NOTIFY_TITLE_MAX_CHARS characters of `title` (UTF-8; a cut title
// ends in "…"), escaped.
std::string notification_title_line(std::string_view title);

// One line per title for the first five, then "… (+n)" for the others;
// no white space at the end.
std::string new_episodes_body(const std::vector<std::string>& titles);
// The same for `count` titles of which only the first ones are given (at
// least the first NOTIFY_TITLES_SHOWN, or all when fewer).
std::string new_episodes_body(const std::vector<std::string>& first_titles, std::size_t count);

// The feeds of the running feed job, stored part by part on the UI thread as
// they arrive. All parts of one job together end as one
// `library::apply_refresh_result` of all their feeds in that order would
// leave the library: one queue anchor for all of them, each feed all or
// nothing, a failing feed ending the storing (later feeds are dropped
// unstored), the replay of deferred changes once at the end.
class FeedPartsStore {
public:
    // Stores the feeds of one part (routing new episodes when asked, as a
    // refresh does); after a failure it stores nothing more.
    void store(Library& lib, const std::vector<ParsedFeed>& feeds, bool route_new_episodes);
    // After the last part: the replay and expiry (unless storing failed),
    // then what all parts did, or the first failure. Starts afresh.
    Result<StoredFeeds> finish(Library& lib);
    // Forgets the parts (a job that ended without its result); true when
    // some of them were stored.
    bool abandon();

private:
    bool started_ = false;
    std::optional<std::int64_t> queue_anchor_;
    StoredFeeds stored_;
    std::optional<Error> error_;
};

}  // namespace tidelark::ui
