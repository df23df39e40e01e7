/*
 * Fetches feeds over HTTP and turns every failure into one line of text that starts with its
 * stage. A single fetch takes a permit, sends the request and parses the body, returning early at
 * the first step that fails. The list functions share one worker loop: threads draw indexes from
 * an atomic counter, run the fetch and pass index and outcome to a callback. One callback stores
 * outcomes by index for a result in input order, the other passes them to a sink under a mutex.
 */
#include "feed/feed_fetch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "feed/feed.h"
#include "core/runtime/runtime.h"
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
    // A null limiter is reported with the same text as a closed one, before anything is
    // dereferenced.
    if (!permits) return failure(LIMIT_ERROR_PREFIX, runtime::Semaphore::CLOSED_TEXT);
    // The permit is a local, so it outlives the parsing in the final return statement and is
    // released on each early return too.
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
        // Status comes first because a refused status also arrives with a response head;
        // after_head() then separates a broken body from a request that got no head.
        if (e.kind == http_client::ErrorKind::Status) return failure(STATUS_ERROR_PREFIX, e.text);
        if (e.after_head()) return failure(BODY_ERROR_PREFIX, e.text);
        return failure(NETWORK_ERROR_PREFIX, e.text);
    }
    return parse_body_in_place(url, std::move(response->body));
}

namespace {

const FetchOne& default_fetch_one() {
    static const FetchOne one = [](const std::string& url, const std::shared_ptr<runtime::Semaphore>& permits,
                                   const FetchSettings& s) { return fetch_feed(url, permits, s); };
    return one;
}

}  // namespace

std::vector<FeedFetchResult> fetch_feeds(const std::vector<std::string>& urls, std::size_t limit,
                                         const FetchSettings& settings) {
    return fetch_feeds(urls, limit, settings, default_fetch_one());
}

namespace {

// Runs `fetch_one` over every address on at most `limit` threads of their
// own and hands index and outcome to `done` on the thread that fetched it.
template <class Done>
void fetch_all(const std::vector<std::string>& urls, std::size_t limit, const FetchSettings& settings,
               const FetchOne& fetch_one, Done done) {
    // A limit of 0 becomes 1, since a fetch waiting on a limiter without permits would not get
    // one.
    const std::size_t permits_count = std::max<std::size_t>(limit, 1);
    auto permits = std::make_shared<runtime::Semaphore>(permits_count);

    // No more threads than permits: each takes the next address in input
    // order, so the limiter is never waited on by idle threads and a list of
    // a thousand addresses costs four threads, not a thousand.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment gives each index to one thread. With 3 addresses and 2 threads, 0,
        // 1 and 2 are fetched, then 3 and 4 end the two loops.
        for (std::size_t k = next++; k < urls.size(); k = next++) {
            tl::expected<ParsedFeed, std::string> outcome;
            // An exception leaving a thread's function would terminate the process, so it becomes
            // this address's outcome and the loop goes on.
            try {
                outcome = fetch_one(urls[k], permits, settings);
            } catch (...) {
                const std::string cause = runtime::current_exception_text();
                runtime::log_panic(cause);
                outcome = tl::unexpected(std::string(TASK_ERROR_PREFIX) + cause);
            }
            // This call is outside the try, so `done` must not throw.
            done(k, std::move(outcome));
        }
    };
    // Declared after the counter, the limiter and `work`, so the threads are joined before the
    // locals they use by reference are destroyed.
    std::vector<std::jthread> threads;
    const std::size_t count = std::min(permits_count, urls.size());
    threads.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the others (or this thread, below) take its share
        }
    }
    // Also reached with an empty list, where the loop ends at once.
    if (threads.empty()) work();
}  // joins

}  // namespace

std::vector<FeedFetchResult> fetch_feeds(const std::vector<std::string>& urls, std::size_t limit,
                                         const FetchSettings& settings, const FetchOne& fetch_one) {
    // Threads write distinct elements, so no lock is needed; the optional marks a slot as unfilled
    // until then.
    std::vector<std::optional<tl::expected<ParsedFeed, std::string>>> slots(urls.size());
    fetch_all(urls, limit, settings, fetch_one,
              [&](std::size_t k, tl::expected<ParsedFeed, std::string> outcome) { slots[k] = std::move(outcome); });

    std::vector<FeedFetchResult> results;
    results.reserve(urls.size());
    for (std::size_t k = 0; k < urls.size(); ++k) {
        // Dereferencing is valid because fetch_all has joined its threads and called back once for
        // every index.
        results.push_back({urls[k], std::move(*slots[k])});
    }
    return results;
}

void fetch_feeds_each(const std::vector<std::string>& urls, std::size_t limit, const FetchSettings& settings,
                      const FetchSink& sink, const FetchOne& fetch_one) {
    const FetchOne& one = fetch_one ? fetch_one : default_fetch_one();
    std::mutex handing;
    fetch_all(urls, limit, settings, one, [&](std::size_t k, tl::expected<ParsedFeed, std::string> outcome) {
        // Held during the sink call: a thread waiting here keeps its outcome and starts no further
        // address.
        const std::lock_guard lock(handing);
        try {
            sink({urls[k], std::move(outcome)});
        } catch (...) {
            runtime::log_panic(runtime::current_exception_text());
        }
    });
}

}  // namespace tidelark::feed
