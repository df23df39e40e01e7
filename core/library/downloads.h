#pragma once
// The library's side of episode downloads: where a download goes, what is
// recorded when it completes, deleting one or all, storage use, which
// episodes wait for an automatic download, and the retention and deletion
// policy. Download state is not synchronised: nothing here writes the outbox.
//
// Files are deleted only inside the download folder (the episode's own
// embedded-cover file in the artwork folder excepted), never through a
// symbolic link; a file that is gone or refused still has its columns cleared.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/library/library.h"
#include "core/library/records.h"

namespace tidelark {

struct StorageUsage {
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
    bool operator==(const StorageUsage&) const = default;
};

// Where the cover picture of a downloaded episode is fetched from and stored.
struct CoverDownloadTarget {
    std::string image_url;
    std::string path;
    bool operator==(const CoverDownloadTarget&) const = default;
};

// An episode waiting for its automatic download, by id: what a download
// needs of it is read when the download starts.
struct AutoDownloadCandidate {
    std::int64_t podcast_id = 0;
    std::int64_t episode_id = 0;
    bool operator==(const AutoDownloadCandidate&) const = default;
};

// Seven days in seconds: the age at which AfterSevenDays deletes a download.
inline constexpr std::int64_t SEVEN_DAYS_SECS = 604'800;

namespace library {

// The download path of the episode (with the id suffix); its folders are created.
Result<std::string> download_path_for(Library& lib, std::int64_t episode_id);
// Records a completed download, runs the policy sparing this episode and
// returns the episode as stored afterwards.
Result<Episode> download_finished(Library& lib, std::int64_t episode_id, const std::string& path, bool manual);
// Where the cover picture of the download goes; absent when neither the
// episode nor its podcast has a picture address (then no folder is made).
Result<std::optional<CoverDownloadTarget>> cover_download_target(Library& lib, std::int64_t episode_id);
// Deletes the episode's cover file and stored download file and clears its
// download columns; returns the episode as stored afterwards.
Result<Episode> delete_download(Library& lib, std::int64_t episode_id);
// Deletes every download, newest first; the first failure stops the work
// (earlier deletions stay). Returns how many were deleted.
Result<std::int64_t> delete_all_downloads(Library& lib);
// Count and total size of the stored download files that exist.
Result<StorageUsage> storage_usage(Library& lib);
// What the download policy reads of every download, newest first by the
// stored published text, those without it last, ties by id: only columns of
// the library's partial index on the downloaded episodes (made at opening),
// so that the read never touches the episode rows.
inline constexpr std::string_view DOWNLOADS_FOR_POLICY =
    "SELECT id, podcast_id, download_manual, is_played, downloaded_at FROM episodes "
    "WHERE downloaded = 1 ORDER BY published IS NULL, published DESC, id";

// The episodes marked for an automatic download, read once (the first choice
// after opening): served by the library's partial index on the mark.
inline constexpr std::string_view AUTO_DOWNLOAD_MARKED = "SELECT id FROM episodes WHERE auto_download_pending = 1";

// Applies each subscribed podcast's retention and the global deletion policy
// at `now` (Unix seconds); the episode of `last_episode_id` and `spare` are
// kept. Returns the deleted episode ids, ascending.
Result<std::vector<std::int64_t>> apply_download_policy(Library& lib, std::int64_t now,
                                                        std::optional<std::int64_t> spare);
// The episodes that wait for an automatic download, podcasts in title order,
// each podcast's episodes newest first. Those for which `skip` answers true
// (already known to the caller) are left out before their rows are read.
Result<std::vector<AutoDownloadCandidate>> auto_download_candidates(
    Library& lib, const std::function<bool(std::int64_t)>& skip = {});
// Notes that the episode's automatic-download mark was set (see
// Library::auto_download_waiting).
void note_auto_download_waiting(Library& lib, std::int64_t episode_id);
// Marks an episode that entered the queue for automatic download when its
// podcast asks for that.
Result<void> set_auto_download_pending(Library& lib, std::int64_t episode_id);

}  // namespace library
}  // namespace tidelark
