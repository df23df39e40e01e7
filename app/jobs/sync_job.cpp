/*
 * Runs one sync and turns either way it can end into a single `SyncFinished`, after passing its
 * stages to the window through the same guard's sender.
 */
#include "app/jobs/sync_job.h"

#include <string>
#include <utility>

#include "app/jobs/sync_stages.h"
#include "core/server/engine.h"

namespace tidelark::ui {

UiMessage::SyncFinished run_sync_job(SyncRequest request, const UiSender& stages, server::client::Options options) {
    // Copied first, because the request is moved into the run and the id is needed afterwards on
    // both paths.
    std::string account_id = request.account_id;
    auto outcome = server::engine::run_sync(std::move(request), jobs::sync_stage_sink(stages), std::move(options));
    if (!outcome) {
        // Nothing was sent or received: no rows settled, no cursor, no tokens.
        SyncOutcome failed;
        failed.warnings.push_back(outcome.error().display());
        return {std::move(account_id), std::move(failed)};
    }
    return {std::move(account_id), std::move(*outcome)};
}

void sync_job(jobs::JobGuard guard, SyncRequest request, runtime::ShutdownToken shutdown,
              server::client::Options options) {
    // Replaces whatever token the caller's options carried.
    options.shutdown = std::move(shutdown);
    UiMessage::SyncFinished finished = run_sync_job(std::move(request), guard.sender(), std::move(options));
    (void)guard.report(std::move(finished));
}

}  // namespace tidelark::ui
