#pragma once
// Episode downloads: where a downloaded episode lives on disk, and the
// download itself, streamed into "<target>.part" and moved to the target only
// when complete.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tidelark::download {

// The target of an episode's download: <folder>/<podcast title>/<episode
// title>[ [<id>]]<extension>, both titles made file-name safe. Pure.
std::filesystem::path file_name(const std::filesystem::path& download_folder, std::string_view podcast_title,
                                std::string_view episode_title, std::string_view audio_url, bool with_id,
                                std::int64_t episode_id);

// The file a download is written to until it is complete: the target with ".part" appended.
std::filesystem::path temp_path(const std::filesystem::path& target);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

enum class DownloadOutcome {
    Completed,  // the file is complete at the target path
    Cancelled,  // the cancel flag was seen; no file was kept
};

// Called after every chunk written with (bytes written in this attempt, announced total or 0).
using ProgressCallback = std::function<void(std::uint64_t written, std::uint64_t total)>;

// The pauses before the second and the third attempt.
struct RetryPauses {
    std::chrono::milliseconds after_first{1000};
    std::chrono::milliseconds after_second{2000};
};

// Downloads `url` to `target` through its ".part" file in up to three
// attempts. Blocks: run it on a blocking job. Fails with the German text of
// the last failure.
tl::expected<DownloadOutcome, std::string> download_episode(const std::string& url,
                                                            const std::filesystem::path& target,
                                                            const ProgressCallback& progress = {},
                                                            const std::atomic<bool>* cancel = nullptr,
                                                            RetryPauses pauses = {});

}  // namespace tidelark::download
