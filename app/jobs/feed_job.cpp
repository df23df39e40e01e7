#include "app/jobs/feed_job.h"

#include <utility>

#include "core/log.h"
#include "core/server/feeds.h"

namespace tidelark::ui {

UiMessage::FeedJobFinished collect_feeds(RefreshPlan plan, FeedJobMode mode, const FeedJobSettings& settings) {
    UiMessage::FeedJobFinished out;
    out.mode = std::move(mode);
    std::vector<std::string> direct = std::move(plan.direct_feeds);

    if (plan.server) {
        server::client::Options options = settings.server;
        options.shutdown = settings.shutdown;
        server::feeds::ServerFeeds got = server::feeds::fetch_via_server(*plan.server, std::move(options));
        out.feeds = std::move(got.feeds);
        out.server_feeds = std::move(got.pointers);
        direct.insert(direct.end(), std::make_move_iterator(got.direct.begin()),
                      std::make_move_iterator(got.direct.end()));
    }

    feed::FetchSettings fetch = settings.fetch;
    fetch.shutdown = settings.shutdown;
    auto results = feed::fetch_feeds(direct, feed::FEED_FETCH_PERMITS, fetch);
    out.feeds.reserve(out.feeds.size() + results.size());
    for (auto& [url, result] : results) {
        if (result) {
            out.feeds.push_back(std::move(*result));
        } else {
            ++out.failed;
            log::target("tidelark::ui")->warn("fetch {} failed: {}", url, result.error());
        }
    }
    return out;
}

void feed_job(jobs::JobGuard guard, RefreshPlan plan, FeedJobMode mode, runtime::ShutdownToken shutdown) {
    FeedJobSettings settings;
    settings.shutdown = std::move(shutdown);
    auto message = collect_feeds(std::move(plan), std::move(mode), settings);
    // A closed channel hands the message back; it is dropped with nothing else to do.
    (void)guard.report(std::move(message));
}

}  // namespace tidelark::ui
