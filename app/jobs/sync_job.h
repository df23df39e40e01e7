#pragma once
// The sync job: one synchronisation run (`server::engine::run_sync`) on a
// blocking thread, its stages sent as `SyncStage` messages while it runs, and
// its end as exactly one `SyncFinished` through the job guard. A run that
// cannot even start is reported as an empty outcome whose one warning is the
// failure's text, so the window always learns how it ended.
//
// Start it with the window's start rule (kind Sync), e.g.
//
//   runtime.spawn_blocking([guard = jobs::JobGuard(sender, jobs::JobKind::Sync{}), request,
//                           token = runtime.token()]() mutable {
//       ui::sync_job(std::move(guard), std::move(request), token);
//   });

#include "app/jobs/job_guard.h"
#include "app/jobs/ui_message.h"
#include "core/library/sync_prepare.h"
#include "core/runtime/shutdown.h"
#include "core/server/client.h"

namespace tidelark::ui {

// The run's result as the window receives it; the account id is a copy of
// the request's.
UiMessage::SyncFinished run_sync_job(SyncRequest request, const UiSender& stages,
                                     server::client::Options options = {});

// The job body: `run_sync_job` with the guard's sender for the stages, then
// the guard marked and `SyncFinished` sent (dropped when the window is gone).
void sync_job(jobs::JobGuard guard, SyncRequest request, runtime::ShutdownToken shutdown = {},
              server::client::Options options = {});

}  // namespace tidelark::ui
