#pragma once
// Turns a download's per-chunk progress into `DownloadProgress` messages, one
// for every new tens digit of the percentage, so a large file does not flood
// the UI channel with thousands of messages.

#include <cstdint>
#include <optional>

#include "app/jobs/ui_channel.h"
#include "core/download/download.h"

namespace tidelark::ui {

class DownloadProgressCallback {
public:
    DownloadProgressCallback(UiSender sender, std::int64_t episode_id)
        : sender_(std::move(sender)), episode_id_(episode_id) {}

    // Posts nothing while the total is unknown (0); otherwise posts the
    // percentage when its tens digit differs from the last one posted.
    void report(std::uint64_t written, std::uint64_t total);

    // The callback in the form the download takes; it shares this object's state.
    static download::ProgressCallback make(UiSender sender, std::int64_t episode_id);

private:
    UiSender sender_;
    std::int64_t episode_id_;
    std::optional<std::uint64_t> last_tens_;
};

}  // namespace tidelark::ui
