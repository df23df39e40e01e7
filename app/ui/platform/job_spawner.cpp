/*
 * Routes each job to the runtime's blocking or worker side by its thread kind, ignoring the name.
 */
#include "app/ui/platform/job_spawner.h"

#include <utility>

namespace tidelark::ui {

void RuntimeSpawner::spawn(std::string_view, JobThread thread, runtime::Task task) {
    if (thread == JobThread::Blocking) {
        runtime_->spawn_blocking(std::move(task));
    } else {
        runtime_->spawn(std::move(task));
    }
}

}  // namespace tidelark::ui
