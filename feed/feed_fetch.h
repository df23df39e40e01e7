#pragma once
// Fetching feeds straight from their hosts. One feed: one permit of the run's
// limiter, a client of its own, GET, status check, whole body, then the feed
// parser. A list: every address under one limiter, results in input order.
// Each failure is one line of text: a German prefix naming the stage, then
// the cause (see the constants below).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/records.h"
#include "core/runtime/semaphore.h"
#include "core/runtime/shutdown.h"

namespace tidelark::feed {

// How many feeds of one run are fetched (and parsed) at the same time.
inline constexpr std::size_t FEED_FETCH_PERMITS = 4;

// Prefixes of the failures, by stage.
inline constexpr std::string_view LIMIT_ERROR_PREFIX = "Feed-Limitierung fehlgeschlagen: ";  // limiter closed
inline constexpr std::string_view NETWORK_ERROR_PREFIX = "Netzwerkfehler: ";  // no response head
inline constexpr std::string_view STATUS_ERROR_PREFIX = "Server-Fehler: ";    // status 400–599
inline constexpr std::string_view BODY_ERROR_PREFIX = "Download-Fehler: ";    // body broke off after the head
// Parser failures come from the parser with its own "Feed-Parsing-Fehler: "
// prefix, or as "Keine Audio-Episoden im Feed gefunden".

struct FetchSettings {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds total_timeout = std::chrono::seconds(30);
    // Ends the wait for a permit and the transfer when the runtime shuts down.
    runtime::ShutdownToken shutdown;
};

// Blocks: run it on a worker meant for blocking work. `url` is used exactly
// as given; the result's `feed_url` is that address, also after redirects.
// The permit is held from before the request until parsing has ended and is
// given back on every path.
tl::expected<ParsedFeed, std::string> fetch_feed(const std::string& url,
                                                 const std::shared_ptr<runtime::Semaphore>& permits,
                                                 const FetchSettings& settings = {});

// The outcome of one address of `fetch_feeds`.
struct FeedFetchResult {
    std::string url;
    tl::expected<ParsedFeed, std::string> result;  // the feed, or the failure text
};

// Prefix of the failure of a fetch that ended by an exception.
inline constexpr std::string_view TASK_ERROR_PREFIX = "Feed-Task fehlgeschlagen: ";

// Fetches every address with `fetch_feed`, at most `limit` (at least 1) at
// the same time through one limiter shared by all of them, on threads of its
// own, and returns one result per address in input order. A slow fetch does
// not hold up the others. Blocks until every fetch has ended; the shutdown
// token in `settings` ends waits and transfers early. A fetch that throws
// gives "Feed-Task fehlgeschlagen: {e}".
std::vector<FeedFetchResult> fetch_feeds(const std::vector<std::string>& urls, std::size_t limit,
                                         const FetchSettings& settings = {});

// The same with another fetch of one address (tests).
using FetchOne = std::function<tl::expected<ParsedFeed, std::string>(
    const std::string& url, const std::shared_ptr<runtime::Semaphore>& permits, const FetchSettings& settings)>;
std::vector<FeedFetchResult> fetch_feeds(const std::vector<std::string>& urls, std::size_t limit,
                                         const FetchSettings& settings, const FetchOne& fetch_one);

// Fetches like `fetch_feeds`, but hands each outcome to `sink` as soon as
// its fetch has ended, in the order the fetches end (not input order), one
// call at a time on the thread that fetched it. A sink that waits holds up
// the fetching threads, so a slow consumer keeps the number of fetched feeds
// held in memory small. Returns when every outcome has been handed over.
// An exception out of `sink` is logged and the outcome dropped. An empty
// `fetch_one` fetches with `fetch_feed`.
using FetchSink = std::function<void(FeedFetchResult)>;
void fetch_feeds_each(const std::vector<std::string>& urls, std::size_t limit, const FetchSettings& settings,
                      const FetchSink& sink, const FetchOne& fetch_one = {});

}  // namespace tidelark::feed
