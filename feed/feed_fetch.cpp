#include "feed/feed_fetch.h"

#include "feed/feed.h"
#include "feed/http_client.h"

namespace tidelark::feed {

namespace {

tl::unexpected<std::string> failure(std::string_view prefix, const std::string& cause) {
    return tl::unexpected(std::string(prefix) + cause);
}

}  // namespace

tl::expected<ParsedFeed, std::string> fetch_feed(const std::string& url,
                                                 const std::shared_ptr<runtime::Semaphore>& permits,
                                                 const FetchSettings& settings) {
    if (!permits) return failure(LIMIT_ERROR_PREFIX, runtime::Semaphore::CLOSED_TEXT);
    auto permit = permits->acquire(settings.shutdown);
    if (!permit) return failure(LIMIT_ERROR_PREFIX, permit.error());

    auto client = http_client::new_builder()
                      .timeout(settings.total_timeout)
                      .connect_timeout(settings.connect_timeout)
                      .build();
    if (!client) return tl::unexpected(client.error().text);

    http_client::Request request(url);
    request.cancelled = [token = settings.shutdown] { return token.stop_requested(); };
    auto response = client->get(request, http_client::FEED_BODY_LIMIT, http_client::StatusCheck::Fail);
    if (!response) {
        const auto& e = response.error();
        if (e.kind == http_client::ErrorKind::Status) return failure(STATUS_ERROR_PREFIX, e.text);
        if (e.after_head()) return failure(BODY_ERROR_PREFIX, e.text);
        return failure(NETWORK_ERROR_PREFIX, e.text);
    }
    return parse_fetched_body(url, response->body);
}

}  // namespace tidelark::feed
