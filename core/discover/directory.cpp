/*
 * Turns the arguments of a directory request into a path with an encoded query and fetches the
 * feed list found there. Building the path is kept apart from sending, so paths can be checked
 * without a server. A path function that gives none ends the call before a client is built.
 */
#include "core/discover/directory.h"

#include "core/discover/wire.h"
#include "core/download/download.h"
#include "core/trim.h"

namespace tidelark::discover {

namespace {

// Only the value is encoded, so path and key must already be fit for a URL. The value "a b/c"
// becomes "a%20b%2Fc".
std::string with_query(std::string_view path, std::string_view key, std::string_view value) {
    std::string out(path);
    out += '?';
    out += key;
    out += '=';
    out += download::percent_encode(value);
    return out;
}

}  // namespace

std::string recent_path(std::string_view lang) { return with_query("/v1/discover/recent", "lang", lang); }

std::string trending_path(std::string_view lang, std::optional<std::string_view> category_id) {
    std::string out = with_query("/v1/discover/trending", "lang", lang);
    if (category_id) {
        const std::string_view id = trim_white_space(*category_id);
        if (!id.empty()) {
            // with_query has already written the "?", so the second parameter is joined with "&":
            // " 55 " adds "&cat=55".
            out += "&cat=";
            out += download::percent_encode(id);
        }
    }
    return out;
}

std::optional<std::string> similar_path(std::optional<std::string_view> feed_id,
                                        std::optional<std::string_view> feed_url) {
    constexpr std::string_view path = "/v1/discover/similar";
    // The id wins over the address; a blank id counts as none and falls through to it.
    if (feed_id) {
        const std::string_view id = trim_white_space(*feed_id);
        if (!id.empty()) return with_query(path, "feed_id", id);
    }
    // Only a missing address gives none; an empty one is still sent, as "feed_url=".
    if (feed_url) return with_query(path, "feed_url", *feed_url);
    return std::nullopt;
}

std::optional<std::string> search_path(std::string_view query) {
    const std::string_view trimmed = trim_white_space(query);
    if (trimmed.empty()) return std::nullopt;
    return with_query("/v1/discover/search", "q", trimmed);
}

server::ApiResult<FeedListResponse> fetch_feed_list(const std::string& base_url, std::string_view path_and_query) {
    return get_directory<FeedListResponse>(base_url, path_and_query, decode_feed_list);
}

server::ApiResult<FeedListResponse> recent(const std::string& base_url, std::string_view lang) {
    return fetch_feed_list(base_url, recent_path(lang));
}

server::ApiResult<FeedListResponse> trending(const std::string& base_url, std::string_view lang,
                                             std::optional<std::string_view> category_id) {
    return fetch_feed_list(base_url, trending_path(lang, category_id));
}

server::ApiResult<FeedListResponse> similar(const std::string& base_url, std::optional<std::string_view> feed_id,
                                            std::optional<std::string_view> feed_url) {
    const auto path = similar_path(feed_id, feed_url);
    // This is a success value, so a caller sees no difference from a server that found nothing.
    if (!path) return FeedListResponse{};
    return fetch_feed_list(base_url, *path);
}

server::ApiResult<FeedListResponse> search(const std::string& base_url, std::string_view query) {
    const auto path = search_path(query);
    if (!path) return FeedListResponse{};
    return fetch_feed_list(base_url, *path);
}

}  // namespace tidelark::discover
