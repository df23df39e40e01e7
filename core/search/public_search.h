#pragma once
// The public podcast search service, asked when the directory cannot answer a
// search. Its results become the directory's own `DirectoryFeed` records.
// The answer is read element by element and leniently: a member that is
// missing or of another JSON type counts as absent, and an element without a
// usable feed address is left out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/server/records.h"

namespace tidelark::search {

// The service's base address; the search endpoint is "/search" below it.
// Tests pass a loopback address instead.
inline constexpr std::string_view PUBLIC_SEARCH_BASE = "https://itunes.apple.com";

// The title of a result that has none.
inline constexpr std::string_view UNKNOWN_TITLE = "Unbekannt";

// "<base>/search?term=<term>&media=podcast&limit=50", form-encoded (a blank
// becomes "+").
std::string search_address(std::string_view base, std::string_view term);

// Searches for `term` (already trimmed): connect time-out 15 s, total 30 s.
// Errors are the texts to show: the HTTP client's own text when it cannot be
// built, "Suche fehlgeschlagen: {e}", "Server-Fehler: {e}", "Antwortfehler: {e}".
tl::expected<std::vector<DirectoryFeed>, std::string> public_search(std::string_view term,
                                                                    std::string_view base = PUBLIC_SEARCH_BASE);

// The records of an answer's "results" array, in order; empty when the answer
// is not an object with such an array. Never fails.
std::vector<DirectoryFeed> parse_results(const nlohmann::json& answer);

// One element of "results" as a record; none when it is not an object or has
// no non-blank "feedUrl".
std::optional<DirectoryFeed> result_to_feed(const nlohmann::json& element);

// "Suche fehlgeschlagen: {e}" (the request could not be sent) and
// "Antwortfehler: {e}" (the body could not be read or is not JSON).
std::string map_search_error(std::string_view cause);
std::string map_response_error(std::string_view cause);

}  // namespace tidelark::search
