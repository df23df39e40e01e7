// The refresh command and the one start of the feed job, which refreshing,
// importing, subscribing, previewing and the refetch after an edit share.
// The feed job and the sync share one in-flight mark: while either runs,
// every further start is refused with "job.busy" and not remembered.

#include <thread>

#include "app/jobs/feed_job.h"
#include "app/ui/state/ui_state.h"

namespace tidelark::ui {

void UiState::start_refresh() {
    set_status(StatusField::Announcement, tr("refresh.checking"));
    auto plan = library::refresh_plan(library);
    if (!plan) {
        announce_error(plan.error());
        return;
    }
    // With no subscriptions the plan is empty: the job reports at once and
    // the result says "No new episodes".
    start_feed_refresh(std::move(*plan), FeedJobMode{FeedJobMode::Refresh{.automatic = false}});
}

void UiState::start_feed_refresh(RefreshPlan plan, FeedJobMode mode) {
    start_job(jobs::JobKind::Fetch{}, {.name = "feed", .thread = JobThread::Blocking},
              [&](jobs::JobGuard guard) { return feed_job(std::move(plan), std::move(mode), std::move(guard)); });
}

runtime::Task UiState::feed_job(RefreshPlan plan, FeedJobMode mode, jobs::JobGuard guard) {
    // The job waits for the window to take its parts, unless it runs on the
    // window's own thread (as in tests), where that wait would never end.
    return [plan = std::move(plan), mode = std::move(mode), guard = std::move(guard),
            shutdown = spawner().runtime().token(), ui_thread = std::this_thread::get_id()]() mutable {
        ui::feed_job(std::move(guard), std::move(plan), std::move(mode), shutdown, ui_thread);
    };
}

}  // namespace tidelark::ui
