/*
 * Each job does its blocking work first, then moves the input's remaining fields into one message.
 * Downloads and chapters report through a guard; the cover job sends directly, so no JobAborted
 * stands in for it.
 */
#include "app/jobs/media_jobs.h"

#include "feed/audio_chapters.h"

namespace tidelark::jobs {

void download_job(DownloadJobInput input, JobGuard guard) {
    // Must run before the moves below, since it reads `target`. `input` keeps the cancel flag
    // alive during the call; the raw pointer is null when no flag was given.
    const auto outcome =
        download::download_episode(input.audio_url, input.target, input.progress, input.cancel.get());
    using Finished = ui::UiMessage::DownloadFinished;
    // A cancelled download counts as a success with `cancelled` set; only a real failure carries
    // error text.
    tl::expected<Finished::Success, std::string> result =
        outcome ? tl::expected<Finished::Success, std::string>(
                      Finished::Success{*outcome == download::DownloadOutcome::Cancelled})
                : tl::unexpected(outcome.error());
    Finished finished{std::move(input.title), std::move(input.target), std::move(result), input.episode_id,
                      !input.automatic};
    (void)guard.report(std::move(finished));
}

void chapters_job(ChaptersJobInput input, JobGuard guard) {
    ui::UiMessage::ChaptersLoaded loaded{
        audio_chapters::load_chapters({std::move(input.chapters_url), std::move(input.source), input.local}),
        input.episode_id};
    (void)guard.report(std::move(loaded));
}

void embedded_cover_job(CoverJobInput input, const ui::UiSender& sender) {
    ui::UiMessage::EmbeddedCoverFound found;
    // Reads `source`, so it has to come before the move on the next line.
    found.picture = audio_chapters::embedded_cover(input.source, input.local);
    found.source = std::move(input.source);
    found.cover_path = std::move(input.cover_path);
    found.local = input.local;
    found.episode_id = input.episode_id;
    (void)ui::send_message(sender, std::move(found));
}

}  // namespace tidelark::jobs
