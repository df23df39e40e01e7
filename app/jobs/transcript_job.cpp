/*
 * Fetches a transcript and reports success and failure alike as one `TranscriptLoaded` message.
 */
#include "app/jobs/transcript_job.h"

#include <utility>

#include "core/transcript.h"

namespace tidelark::jobs {

void transcript_job(TranscriptJobInput input, JobGuard guard) {
    auto fetched = transcript::fetch_transcript(input.url);
    ui::UiMessage::TranscriptLoaded loaded;
    loaded.is_error = !fetched;
    // `is_error` tells the window which of the two texts this is.
    loaded.text = fetched ? std::move(*fetched) : std::move(fetched.error());
    loaded.title = std::move(input.title);
    loaded.episode_id = input.episode_id;
    (void)guard.report(std::move(loaded));
}

}  // namespace tidelark::jobs
