#pragma once
// The feed job: the one background job that fetches feeds, for the refresh
// command, the automatic refresh, a changed feed address, the OPML import,
// subscribing and the Discover preview. With a server part in the plan it
// first takes what it can from the sync server as snapshots; every other
// address, and every feed the server could not give, is fetched directly,
// FEED_FETCH_PERMITS at a time. It reports everything in one
// `FeedJobFinished` and never touches the database.
//
// Start it with `Runtime::spawn_blocking` (it blocks on the network):
//
//   runtime.spawn_blocking([guard = jobs::JobGuard(sender, jobs::JobKind::Fetch{}), plan, mode,
//                           token = runtime.token()]() mutable {
//       ui::feed_job(std::move(guard), std::move(plan), std::move(mode), token);
//   });

#include "app/jobs/job_guard.h"
#include "app/jobs/ui_message.h"
#include "core/library/refresh.h"
#include "core/runtime/shutdown.h"
#include "core/server/client.h"
#include "core/server/feed_job.h"
#include "feed/feed_fetch.h"

namespace tidelark::ui {

// How the job talks to the network; the defaults are the program's.
struct FeedJobSettings {
    runtime::ShutdownToken shutdown;  // ends waits and transfers when the program ends
    server::client::Options server;   // its shutdown token is set from `shutdown`
    feed::FetchSettings fetch;        // its shutdown token is set from `shutdown`
};

// Snapshots first (when the plan has a server part), then the direct
// fetches; feeds in that order, failed direct fetches counted and logged at
// warn level ("fetch {url} failed: {e}"). Sends nothing.
UiMessage::FeedJobFinished collect_feeds(RefreshPlan plan, FeedJobMode mode, const FeedJobSettings& settings = {});

// The job body: `collect_feeds`, then the guard marked and the one message
// sent through it (dropped when the window is gone).
void feed_job(jobs::JobGuard guard, RefreshPlan plan, FeedJobMode mode, runtime::ShutdownToken shutdown = {});

}  // namespace tidelark::ui
