/*
 * Chooses the addresses for an online check and asks them one after another with HEAD requests
 * through a single client. The loop in probe_online leaves at the first result that speaks for a
 * working network, so false is reached only after each address has failed as unreachable.
 */
#include "core/net/connectivity.h"

#include <cstdlib>
#include <sstream>

#include "feed/http_client.h"

namespace tidelark::net {

std::vector<std::string> connectivity_check_urls() {
    std::vector<std::string> urls;
    if (const char* replaced = std::getenv(CONNECTIVITY_CHECK_URLS_VARIABLE)) {
        // Extraction skips runs of white space, so a blank variable yields no word and leaves the
        // list empty for the built-in pair below.
        std::istringstream words(replaced);
        for (std::string url; words >> url;) urls.push_back(url);
    }
    if (urls.empty()) urls.assign(CONNECTIVITY_CHECK_URLS.begin(), CONNECTIVITY_CHECK_URLS.end());
    return urls;
}

bool probe_online(const std::vector<std::string>& urls, std::chrono::milliseconds timeout) {
    if (urls.empty()) return true;
    // A redirect is an answer too: nothing is followed.
    auto client = http_client::new_builder()
                      .connect_timeout(PROBE_CONNECT_TIMEOUT)
                      .timeout(timeout)
                      .follow_redirects(false)
                      .build();
    if (!client) return true;
    for (const std::string& url : urls) {
        http_client::Request request(url);
        request.method = http_client::Method::Head;
        auto answer = client->stream(
            request, [](const http_client::ResponseHead&) { return true; }, [](std::string_view) { return true; });
        if (answer) return true;
        if (!answer.error().unreachable) return true;
    }
    return false;
}

}  // namespace tidelark::net
