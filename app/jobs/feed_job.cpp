#include "app/jobs/feed_job.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include "core/log.h"
#include "core/runtime/semaphore.h"
#include "core/server/feeds.h"

namespace tidelark::ui {

namespace {

bool sent_in_parts(const FeedJobMode& mode) {
    return std::holds_alternative<FeedJobMode::Refresh>(mode.value) ||
           std::holds_alternative<FeedJobMode::Import>(mode.value);
}

// Fills parts and hands each full one to the sink.
class PartFiller {
public:
    PartFiller(const PartSink& sink, const FeedJobMode& mode, const FeedJobSettings& settings)
        : sink_(sink),
          mode_(mode),
          max_feeds_(std::max<std::size_t>(settings.part_feeds, 1)),
          max_episodes_(std::max<std::size_t>(settings.part_episodes, 1)) {}

    void add(ParsedFeed feed) {
        episodes_ += feed.episodes.size();
        feeds_.push_back(std::move(feed));
        if (feeds_.size() >= max_feeds_ || episodes_ >= max_episodes_) flush();
    }
    void flush() {
        if (feeds_.empty()) return;
        std::vector<ParsedFeed> part;
        part.swap(feeds_);
        episodes_ = 0;
        sink_(UiMessage::FeedsFetched{std::move(part), mode_, {}});
    }

private:
    const PartSink& sink_;
    const FeedJobMode& mode_;
    std::size_t max_feeds_;
    std::size_t max_episodes_;
    std::vector<ParsedFeed> feeds_;
    std::size_t episodes_ = 0;
};

void count_failure(UiMessage::FeedJobFinished& out, const std::string& url, const std::string& error) {
    ++out.failed;
    log::target("tidelark::ui")->warn("fetch {} failed: {}", url, error);
}

// One part's claim on the window: given back when the part is dropped. The
// permit goes before the semaphore it belongs to.
struct PartCredit {
    std::shared_ptr<runtime::Semaphore> credits;
    runtime::Semaphore::Permit permit;
};

}  // namespace

UiMessage::FeedJobFinished collect_feeds(RefreshPlan plan, FeedJobMode mode, const FeedJobSettings& settings,
                                         const PartSink& send_part) {
    UiMessage::FeedJobFinished out;
    out.mode = std::move(mode);
    std::vector<std::string> direct = std::move(plan.direct_feeds);
    const bool in_parts = send_part && sent_in_parts(out.mode);
    PartFiller parts(send_part, out.mode, settings);

    if (plan.server) {
        server::client::Options options = settings.server;
        options.shutdown = settings.shutdown;
        server::feeds::FeedSink each_feed;
        if (in_parts) each_feed = [&](ParsedFeed feed) { parts.add(std::move(feed)); };
        server::feeds::ServerFeeds got = server::feeds::fetch_via_server(*plan.server, std::move(options), each_feed);
        out.feeds = std::move(got.feeds);
        out.server_feeds = std::move(got.pointers);
        direct.insert(direct.end(), std::make_move_iterator(got.direct.begin()),
                      std::make_move_iterator(got.direct.end()));
    }

    feed::FetchSettings fetch = settings.fetch;
    fetch.shutdown = settings.shutdown;
    if (in_parts) {
        // Each feed goes on as soon as its fetch ends, so only a few parsed
        // feeds are held at any time; a part waiting for the window holds up
        // the fetching threads.
        feed::fetch_feeds_each(direct, feed::FEED_FETCH_PERMITS, fetch, [&](feed::FeedFetchResult fetched) {
            if (fetched.result) {
                parts.add(std::move(*fetched.result));
            } else {
                count_failure(out, fetched.url, fetched.result.error());
            }
        });
        parts.flush();
        return out;
    }
    auto results = feed::fetch_feeds(direct, feed::FEED_FETCH_PERMITS, fetch);
    out.feeds.reserve(out.feeds.size() + results.size());
    for (auto& [url, result] : results) {
        if (result) {
            out.feeds.push_back(std::move(*result));
        } else {
            count_failure(out, url, result.error());
        }
    }
    return out;
}

void feed_job(jobs::JobGuard guard, RefreshPlan plan, FeedJobMode mode, runtime::ShutdownToken shutdown,
              std::thread::id started_on) {
    FeedJobSettings settings;
    settings.shutdown = std::move(shutdown);
    feed_job(std::move(guard), std::move(plan), std::move(mode), std::move(settings), started_on);
}

void feed_job(jobs::JobGuard guard, RefreshPlan plan, FeedJobMode mode, FeedJobSettings settings,
              std::thread::id started_on) {
    auto credits = std::make_shared<runtime::Semaphore>(std::max<std::size_t>(settings.parts_waiting, 1));
    const bool may_wait = std::this_thread::get_id() != started_on;
    const PartSink send_part = [&](UiMessage::FeedsFetched part) {
        if (may_wait) {
            // Ends with an error only when the program ends: the part goes
            // without a credit then, nobody waits for it.
            if (auto permit = credits->acquire(settings.shutdown)) {
                part.credit = std::make_shared<PartCredit>(PartCredit{credits, std::move(*permit)});
            }
        }
        // A closed channel hands the part back; it is dropped unstored.
        (void)send_message(guard.sender(), std::move(part));
    };
    auto message = collect_feeds(std::move(plan), std::move(mode), settings, send_part);
    // A closed channel hands the message back; it is dropped with nothing else to do.
    (void)guard.report(std::move(message));
}

}  // namespace tidelark::ui
