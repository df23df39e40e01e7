#pragma once
// The directory's list requests: podcasts that published recently, trending
// podcasts (in all categories or in one), podcasts similar to a given one, and
// a text search. Each request is an unauthenticated GET under "/v1/discover"
// on the sync server: no bearer token, also on a paired device. Each call
// builds its own client and drops it; nothing is logged or retried here.
//
// Query values are percent-encoded byte by byte (`download::percent_encode`).
// Only the category id, the directory id and the search text are trimmed; the
// language and the feed address are sent as given.

#include <optional>
#include <string>
#include <string_view>

#include "core/discover/feed_list_response.h"

namespace tidelark::discover {

// Path and query of each request. `similar_path` and `search_path` give none
// when there is nothing to ask (no id and no address; a blank search text).
std::string recent_path(std::string_view lang);
std::string trending_path(std::string_view lang, std::optional<std::string_view> category_id);
std::optional<std::string> similar_path(std::optional<std::string_view> feed_id,
                                        std::optional<std::string_view> feed_url);
std::optional<std::string> search_path(std::string_view query);

}  // namespace tidelark::discover
