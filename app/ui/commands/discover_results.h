#pragma once
// How the Discover page shows a directory answer: which results count as
// already subscribed, and the text of a result's row.

#include <string>
#include <string_view>

#include "core/server/records.h"

namespace tidelark::ui {

// A feed address as compared with the subscriptions: trimmed, trailing "/"
// removed, ASCII letters in lower case, every "http://" made "https://".
std::string normalized_feed_address(std::string_view address);

// The title; " — " and the author when there is one that is not blank; a
// blank and the episode count in parentheses when it is known and not 0.
std::string discover_row_text(const DirectoryFeed& feed);

// "de" for a German window, "en" otherwise: the language the trending and
// recent lists are asked in.
std::string directory_language(std::uint8_t lang);

}  // namespace tidelark::ui
