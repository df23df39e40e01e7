/*
 * Each call cuts the byte counts to a whole percentage and compares its tens step with the one
 * kept from the last post.
 */
#include "app/jobs/download_progress.h"

#include <memory>

namespace tidelark::ui {

void DownloadProgressCallback::report(std::uint64_t written, std::uint64_t total) {
    if (total == 0) return;
    // written × 100 could overflow only for absurd sizes; divide first then.
    const std::uint64_t percent =
        written <= UINT64_MAX / 100 ? written * 100 / total : written / (total / 100 == 0 ? 1 : total / 100);
    const std::uint64_t tens = percent / 10;
    // Empty before the first post, so even 0 % is sent; a jump from 9 to 35 posts once, as 35.
    if (last_tens_ && *last_tens_ == tens) return;
    last_tens_ = tens;
    (void)send_message(sender_, UiMessage{UiMessage::DownloadProgress{episode_id_, percent}});
}

download::ProgressCallback DownloadProgressCallback::make(UiSender sender, std::int64_t episode_id) {
    // Copies of the returned callback share this one state, so no copy repeats a step.
    auto state = std::make_shared<DownloadProgressCallback>(std::move(sender), episode_id);
    return [state](std::uint64_t written, std::uint64_t total) { state->report(written, total); };
}

}  // namespace tidelark::ui
