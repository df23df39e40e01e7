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
#include "core/server/api_error.h"
#include "core/server/client.h"
#include "core/server/wire.h"

namespace tidelark::discover {

// Path and query of each request. `similar_path` and `search_path` give none
// when there is nothing to ask (no id and no address; a blank search text).
std::string recent_path(std::string_view lang);
std::string trending_path(std::string_view lang, std::optional<std::string_view> category_id);
std::optional<std::string> similar_path(std::optional<std::string_view> feed_id,
                                        std::optional<std::string_view> feed_url);
std::optional<std::string> search_path(std::string_view query);

// An unauthenticated GET of `base_url` followed by `path_and_query`, decoded
// with `decode`, through a client built for this call alone. Errors:
// "HTTP-Client: {e}" (code Unavailable) when the client cannot be built, then
// those of the client ("Server nicht erreichbar: {e}", "Antwort unlesbar:
// {e}", the server's own error).
template <class T>
server::ApiResult<T> get_directory(const std::string& base_url, std::string_view path_and_query,
                                   const server::wire::Decoder<T>& decode) {
    auto client = server::client::ServerClient::create(base_url, Tokens{});
    if (!client) return tl::unexpected(server::ApiError{server::ErrorCode::Unavailable, client.error().text, {}});
    return client->get_public<T>(path_and_query, decode);
}

// `get_directory` of a list answer.
server::ApiResult<FeedListResponse> fetch_feed_list(const std::string& base_url, std::string_view path_and_query);

server::ApiResult<FeedListResponse> recent(const std::string& base_url, std::string_view lang);
server::ApiResult<FeedListResponse> trending(const std::string& base_url, std::string_view lang,
                                             std::optional<std::string_view> category_id);
// Nothing to ask (no id and no address): an empty list, no request.
server::ApiResult<FeedListResponse> similar(const std::string& base_url, std::optional<std::string_view> feed_id,
                                            std::optional<std::string_view> feed_url);
// A blank query: an empty list, no request.
server::ApiResult<FeedListResponse> search(const std::string& base_url, std::string_view query);

}  // namespace tidelark::discover
