#pragma once
// Cleaning of the cover-art cache at start: pictures not written for 60 days
// are removed, so covers of podcasts long gone do not pile up.

#include <chrono>
#include <filesystem>

namespace tidelark::ui {

// Files in the cache older than this are removed.
inline constexpr std::chrono::seconds ARTWORK_MAX_AGE{5'184'000};  // 60 days

// Deletes every plain file directly in `dir` last written before `now` minus
// 60 days. Folders and symbolic links are left alone (a link is never
// followed); unreadable entries are skipped, failed deletions ignored;
// nothing is reported.
void prune_artwork_cache(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

// The same for the data folder's artwork folder and the current time.
void prune_artwork_cache();

}  // namespace tidelark::ui
