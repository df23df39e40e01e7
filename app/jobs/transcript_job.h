#pragma once
// The transcript job: fetches and converts an episode's transcript on a
// blocking thread and sends one `TranscriptLoaded` (the text, or the error
// text to show) through its guard.

#include <cstdint>
#include <string>

#include "app/jobs/job_guard.h"

namespace tidelark::jobs {

struct TranscriptJobInput {
    std::int64_t episode_id = 0;
    std::string url;
    std::string title;  // handed through for the page heading
};

void transcript_job(TranscriptJobInput input, JobGuard guard);

}  // namespace tidelark::jobs
