/*
 * Writes one podcast's preferences and then runs the download policy for the current time; a
 * failed write returns before the policy runs, and the list the policy yields is dropped.
 */
#include "core/library/podcasts.h"

#include <optional>

#include "core/clock.h"
#include "core/db/podcasts.h"
#include "core/library/downloads.h"

namespace tidelark::library {

Result<void> save_podcast_prefs(Library& lib, std::int64_t podcast_id, const PodcastPreferences& preferences) {
    if (auto written = db::put_podcast_prefs(lib.db, podcast_id, preferences); !written) return written;
    auto policy = apply_download_policy(lib, unix_now_secs(), std::nullopt);
    if (!policy) return fail(policy.error());
    return {};
}

}  // namespace tidelark::library
