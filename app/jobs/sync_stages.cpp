#include "app/jobs/sync_stages.h"

#include <utility>

namespace tidelark::jobs {

SyncStageSink sync_stage_sink(ui::UiSender sender) {
    return [sender = std::move(sender)](SyncStep step) {
        // The window may be gone already; the run finishes all the same.
        (void)ui::send_message(sender, ui::UiMessage::SyncStage{std::move(step)});
    };
}

}  // namespace tidelark::jobs
