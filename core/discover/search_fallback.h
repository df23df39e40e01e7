#pragma once
// The Discover page's search: the directory first; when it cannot answer
// (NotFound, or Unavailable: no answer, an unreadable one, no client), the
// public search service, whose list then counts as possibly out of date.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/discover/feed_list_response.h"
#include "core/search/public_search.h"

namespace tidelark::discover {

// The search text is trimmed; a blank one gives an empty list (not stale)
// without any request. The directory's answer is the result, also an empty
// one. Any other directory error ends the search with the server's message.
// `public_base` is the public service's base address (tests point it at a
// loopback server).
tl::expected<FeedListResponse, std::string> search_with_fallback(
    const std::string& base_url, std::string_view text, std::string_view public_base = search::PUBLIC_SEARCH_BASE);

}  // namespace tidelark::discover
