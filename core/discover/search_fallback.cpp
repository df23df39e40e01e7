/*
 * Asks up to two sources in turn with the same trimmed query. The error code of the first decides
 * whether the second is asked at all, and once it is, only the second's outcome reaches the
 * caller.
 */
#include "core/discover/search_fallback.h"

#include "core/discover/directory.h"
#include "core/log.h"
#include "core/trim.h"

namespace tidelark::discover {

tl::expected<FeedListResponse, std::string> search_with_fallback(const std::string& base_url, std::string_view text,
                                                                 std::string_view public_base) {
    const std::string_view query = trim_white_space(text);
    if (query.empty()) return FeedListResponse{};

    auto answer = search(base_url, query);
    if (answer) return std::move(*answer);
    const server::ApiError& e = answer.error();
    if (e.code != server::ErrorCode::NotFound && e.code != server::ErrorCode::Unavailable) {
        return tl::unexpected(e.message);
    }
    // Logged before the second request, so the directory's reason is on record even when the
    // public search fails too.
    log::target("tidelark_core::discover")
        ->info("Verzeichnissuche über den Server nicht möglich ({}); iTunes wird gefragt", e.message);

    auto found = search::public_search(query, public_base);
    if (!found) return tl::unexpected(std::move(found.error()));
    return FeedListResponse{std::move(*found), true};
}

}  // namespace tidelark::discover
