/*
 * Runs one measurement from a file or a stream and folds its possible endings, a finished
 * analysis, a failure or a stop, into a single result posted through the guard. Interim results
 * take a separate path, through the shared callback, whose return value decides whether measuring
 * continues.
 */
#include "app/jobs/measure_job.h"

namespace tidelark::ui {

bool MeasureProgressCallback::report(std::int64_t episode_id, const EpisodeAnalysis& interim) {
    std::lock_guard lock(mutex_);
    // A failed send returns false, which tells the measurement to stop.
    return sender_.send(UiMessage::MeasureProgress{episode_id, interim}).has_value();
}

void measure_job(runtime::Runtime& runtime, MeasureSource source, std::shared_ptr<MeasureProgressCallback> progress,
                 std::int64_t episode_id, jobs::JobGuard guard) {
    // The measuring thread holds a second reference to the callback.
    loudness::ProgressCallback callback = [progress](std::int64_t id, const EpisodeAnalysis& interim) {
        return progress->report(id, interim);
    };
    // Placeholder only; both branches below overwrite it.
    measure::Outcome outcome = fail(Error::message(""));
    if (auto* file = std::get_if<MeasureSource::File>(&source.value)) {
        auto done = runtime.run_blocking(
            [path = file->path, callback, episode_id] { return measure::measure_file(path, callback, episode_id); });
        // Two layers of failure meet here: an error in `done` means the blocking call itself gave
        // no outcome, while a measuring error travels inside `*done` and keeps its own text.
        outcome = done ? std::move(*done) : fail(Error::message("Messung abgebrochen: " + done.error().text));
    } else {
        outcome = measure::measure_episode(runtime, std::get<MeasureSource::Stream>(source.value).url, callback,
                                           episode_id);
    }

    tl::expected<EpisodeAnalysis, std::string> result;
    if (!outcome) {
        result = tl::unexpected(outcome.error().text);
    } else if (auto* analysis = std::get_if<EpisodeAnalysis>(&*outcome)) {
        result = std::move(*analysis);
    } else {
        // The outcome is neither an error nor an analysis, as when the callback answered false;
        // the receiver sees this as a failure too.
        result = tl::unexpected(std::string("Messung abgebrochen"));
    }
    // A closed channel drops the message without further notice; the guard is
    // marked, so it sends no JobAborted either.
    (void)guard.report(UiMessage::MeasureFinished{episode_id, std::move(result)});
}

}  // namespace tidelark::ui
