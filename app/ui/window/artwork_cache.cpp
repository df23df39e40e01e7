/*
 * Makes one pass over the direct entries of a folder and judges each by its own type and write
 * time, so one entry's error does not keep the rest from their turn.
 */
#include "app/ui/window/artwork_cache.h"

#include <system_error>

#include "core/paths.h"

namespace tidelark::ui {

namespace fs = std::filesystem;

void prune_artwork_cache(const fs::path& dir, std::chrono::system_clock::time_point now) {
    const auto epoch = std::chrono::system_clock::time_point{};
    // A clock at epoch plus 24 hours would put the cut-off 59 days before the epoch.
    if (now - epoch < ARTWORK_MAX_AGE) return;
    const auto cut_off = now - ARTWORK_MAX_AGE;
    std::error_code error;
    fs::directory_iterator entries(dir, error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        // The entry's own status: a link is a link here, never its target.
        const fs::file_status status = entry.symlink_status(error);
        if (error || fs::is_symlink(status) || fs::is_directory(status) || !fs::is_regular_file(status)) continue;
        const auto written = fs::last_write_time(entry.path(), error);
        if (error) continue;
        // File times count on their own clock, hence the conversion before comparing.
        if (std::chrono::file_clock::to_sys(written) < cut_off) fs::remove(entry.path(), error);
    }
}

void prune_artwork_cache() { prune_artwork_cache(paths::artwork_dir(), std::chrono::system_clock::now()); }

}  // namespace tidelark::ui
