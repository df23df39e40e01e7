#pragma once
// The feed job: the one background job that fetches feeds, for the refresh
// command, the automatic refresh, a changed feed address, the OPML import,
// subscribing and the Discover preview. With a server part in the plan it
// first takes what it can from the sync server as snapshots; every other
// address, and every feed the server could not give, is fetched directly,
// FEED_FETCH_PERMITS at a time. A refresh or an import hands its feeds to
// the window in `FeedsFetched` parts as they arrive and ends with one
// `FeedJobFinished`; subscribing and previewing report everything in that
// one message. It never touches the database.
//
// Start it with `Runtime::spawn_blocking` (it blocks on the network):
//
//   runtime.spawn_blocking([guard = jobs::JobGuard(sender, jobs::JobKind::Fetch{}), plan, mode,
//                           token = runtime.token(), ui = std::this_thread::get_id()]() mutable {
//       ui::feed_job(std::move(guard), std::move(plan), std::move(mode), token, ui);
//   });

#include <cstddef>
#include <functional>
#include <thread>

#include "app/jobs/job_guard.h"
#include "app/jobs/ui_message.h"
#include "core/library/refresh.h"
#include "core/runtime/shutdown.h"
#include "core/server/client.h"
#include "core/server/feed_job.h"
#include "feed/feed_fetch.h"

namespace tidelark::ui {

// A part closes at this many feeds or this many episodes, whichever comes
// first (the last part may carry fewer): the episodes are what the feeds
// weigh in memory and what storing them costs, and each part costs the
// window one hand-over. The parsed feeds waiting in parts are most of what
// a large refresh holds: parts of 10,000 episodes held about 40 MB of them;
// smaller parts cost no measurable time.
inline constexpr std::size_t FEEDS_PER_PART = 32;
inline constexpr std::size_t EPISODES_PER_PART = 2'500;
// Parts sent but not yet stored (the window hands them to its feed storer),
// at most; the job waits before sending a further one.
inline constexpr std::size_t PARTS_WAITING = 2;

// How the job talks to the network and hands its feeds on; the defaults are
// the program's.
struct FeedJobSettings {
    runtime::ShutdownToken shutdown;  // ends waits and transfers when the program ends
    server::client::Options server;   // its shutdown token is set from `shutdown`
    feed::FetchSettings fetch;        // its shutdown token is set from `shutdown`
    std::size_t part_feeds = FEEDS_PER_PART;
    std::size_t part_episodes = EPISODES_PER_PART;
    std::size_t parts_waiting = PARTS_WAITING;
};

// Takes one part of fetched feeds (`credit` still empty).
using PartSink = std::function<void(UiMessage::FeedsFetched)>;

// Snapshots first (when the plan has a server part), then the direct
// fetches; failed direct fetches counted and logged at warn level ("fetch
// {url} failed: {e}"). With `send_part` set, a refresh or an import hands
// its feeds to it in parts (see FEEDS_PER_PART), the snapshots first, then
// the direct fetches in the order they end, and the returned message
// carries no feeds; otherwise the returned message carries every feed, the
// direct ones in the plan's order.
UiMessage::FeedJobFinished collect_feeds(RefreshPlan plan, FeedJobMode mode, const FeedJobSettings& settings = {},
                                         const PartSink& send_part = {});

// The job body: `collect_feeds` with its parts sent through the guard's
// sender, at most `parts_waiting` of them waiting at a time, then the guard
// marked and the one `FeedJobFinished` sent through it (dropped when the
// window is gone). `started_on` is the thread that started the job: a job
// that runs there (tests run jobs on the window's thread) never waits for
// the window to take its parts, it would wait for itself.
void feed_job(jobs::JobGuard guard, RefreshPlan plan, FeedJobMode mode, runtime::ShutdownToken shutdown = {},
              std::thread::id started_on = {});
// The same with other settings (their shutdown token is the one used).
void feed_job(jobs::JobGuard guard, RefreshPlan plan, FeedJobMode mode, FeedJobSettings settings,
              std::thread::id started_on = {});

}  // namespace tidelark::ui
