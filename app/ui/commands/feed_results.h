#pragma once
// The body of the desktop notification of new episodes. Notification
// services read the body as a small markup language, so titles are escaped
// and cut to a length a notification can show.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tidelark::ui {

// Titles listed by name; the rest are counted as "… (+n)".
inline constexpr std::size_t NOTIFY_TITLES_SHOWN = 5;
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

}  // namespace tidelark::ui
