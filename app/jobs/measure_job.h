#pragma once
// The measurement job: measures one episode on a blocking thread, hands
// interim results to the UI thread as `MeasureProgress`, and posts one
// `MeasureFinished` at the end. It never touches the library.

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/jobs/job_guard.h"
#include "app/jobs/ui_channel.h"
#include "core/loudness/analysis.h"
#include "core/measure/measure.h"
#include "core/runtime/runtime.h"

namespace tidelark::ui {

// The interim-report callback of one measurement: posts `MeasureProgress`
// and answers whether to go on, which is no only once the UI channel is
// closed. Called on the measuring thread; the lock serialises its reports.
class MeasureProgressCallback {
public:
    explicit MeasureProgressCallback(UiSender sender) : sender_(std::move(sender)) {}
    bool report(std::int64_t episode_id, const EpisodeAnalysis& interim);

private:
    std::mutex mutex_;
    UiSender sender_;
};

// The job's body. It blocks until the audio is measured, so the starter runs
// it with `runtime.spawn_blocking`. Posts exactly one `MeasureFinished`
// (or, dropped before it could, its guard posts `JobAborted`).
void measure_job(runtime::Runtime& runtime, MeasureSource source, std::shared_ptr<MeasureProgressCallback> progress,
                 std::int64_t episode_id, jobs::JobGuard guard);

}  // namespace tidelark::ui
