#pragma once
// The bodies of the episode media jobs: a download, the chapters of an
// episode, and the cover picture inside the playing episode's audio file. Each
// runs as a blocking job and sends exactly one message.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/jobs/job_guard.h"
#include "app/jobs/ui_channel.h"
#include "core/download/download.h"

namespace tidelark::jobs {

struct DownloadJobInput {
    std::int64_t episode_id = 0;
    std::string audio_url;
    std::filesystem::path target;  // from library::download_path_for
    std::string title;
    bool automatic = false;  // started by the scheduler's tick, not by the user
    std::shared_ptr<std::atomic<bool>> cancel;
    download::ProgressCallback progress;
};

// Downloads and sends `DownloadFinished` through the guard (kind Download).
void download_job(DownloadJobInput input, JobGuard guard);

struct ChaptersJobInput {
    std::int64_t episode_id = 0;
    std::optional<std::string> chapters_url;
    std::optional<std::string> source;  // local file path when downloaded, else the audio address
    bool local = false;
};

// Looks for chapters and sends `ChaptersLoaded` through the guard (kind Chapters).
void chapters_job(ChaptersJobInput input, JobGuard guard);

struct CoverJobInput {
    std::string source;
    bool local = false;
    std::string cover_path;  // handed through to the result unchanged
    std::int64_t episode_id = 0;
};

// Sends `EmbeddedCoverFound`, always, with the picture or none.
void embedded_cover_job(CoverJobInput input, const ui::UiSender& sender);

}  // namespace tidelark::jobs
