#pragma once
// The stage reports of a running sync, sent to the window as `SyncStage`
// messages on the UI channel.

#include "app/jobs/ui_channel.h"
#include "core/server/sync_outcome.h"

namespace tidelark::jobs {

// A sink that sends each stage as one `SyncStage` on `sender`; a closed
// channel drops it silently.
SyncStageSink sync_stage_sink(ui::UiSender sender);

}  // namespace tidelark::jobs
