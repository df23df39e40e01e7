// The one start of a sync run, shared by the sync command, the tick's
// automatic sync, the revision watch, a finished pairing and the follow-up
// of a run that left more to do; and the bodies of the jobs the tick spawns
// for the connectivity probe and the revision watch.
//
// The sync and the feed job share one in-flight mark. A run the user did not
// ask for stays silent when it is refused or finds no sign-in; errors of the
// library are shown all the same.

#include <utility>

#include "app/jobs/sync_job.h"
#include "app/jobs/watch_job.h"
#include "app/ui/commands/account_status.h"
#include "app/ui/state/ui_state.h"
#include "core/log.h"
#include "core/net/connectivity.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

void UiState::start_sync(bool visible) {
    if (feed_or_sync_busy) {
        if (visible) set_status(StatusField::Announcement, tr("job.busy"));
        return;
    }
    auto request = library::sync_prepare(library);
    if (!request) {
        announce_error(request.error());
        return;
    }
    if (!*request) {
        if (visible) set_status(StatusField::Announcement, account_status_text(library, lang));
        return;
    }

    sync_stages_shown = visible;
    next_watch_attempt.reset();
    // A watch still open belongs to the state before this run: its answer is stale.
    ++watch_generation;
    // The automatic sync waits its interval from this attempt, whether the
    // run succeeds or not.
    if (auto recorded = settings::set_sync_attempt(library.db, clock().unix_now_secs()); !recorded) {
        log::target("tidelark::ui")->warn("Zeitpunkt des Abgleichs nicht gespeichert: {}", recorded.error().display());
    }
    if (visible) set_status(StatusField::Announcement, tr("server.sync.running"));
    start_job(jobs::JobKind::Sync{}, {.name = "sync", .thread = JobThread::Blocking, .announce_busy = visible},
              [&](jobs::JobGuard guard) { return sync_job(std::move(**request), std::move(guard)); });
}

runtime::Task UiState::sync_job(SyncRequest request, jobs::JobGuard guard) {
    return [request = std::move(request), guard = std::move(guard),
            shutdown = spawner().runtime().token()]() mutable {
        ui::sync_job(std::move(guard), std::move(request), shutdown);
    };
}

runtime::Task UiState::connectivity_job(UiSender sender) {
    // No guard: the probe always sends its one message, which alone clears
    // the probe's mark.
    return [sender = std::move(sender), urls = connectivity_check_urls] {
        (void)send_message(sender, UiMessage::Connectivity{net::probe_online(urls)});
    };
}

runtime::Task UiState::watch_job(WatchRequest request, std::uint64_t generation, UiSender sender) {
    return [sender = std::move(sender), request = std::move(request), generation,
            shutdown = spawner().runtime().token()]() mutable {
        ui::watch_job(sender, std::move(request), generation, shutdown);
    };
}

}  // namespace tidelark::ui
