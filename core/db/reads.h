#pragma once
// The basic reads of the library: one episode by id, by guid or by audio
// address within a podcast, one podcast by feed address, the preferences of a
// podcast and the list of podcasts. Matches are exact (byte for byte); a
// missing row is absent, never an error; list reads never return part of a list.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/records.h"

namespace tidelark::db {

Result<std::optional<Episode>> episode(Db& db, std::int64_t episode_id);
// The first episode of the podcast with exactly this guid.
Result<std::optional<Episode>> episode_by_guid(Db& db, std::int64_t podcast_id, std::string_view guid);
// The first episode of the podcast with exactly this audio address.
Result<std::optional<Episode>> episode_by_audio_url(Db& db, std::int64_t podcast_id, std::string_view audio_url);
Result<std::optional<Podcast>> podcast_by_feed_url(Db& db, std::string_view feed_url);

// Which podcasts `podcasts` lists. A fixed choice rather than a statement
// fragment, so that no caller can splice text into the statement.
enum class PodcastFilter { All, Subscribed };
// The podcasts in title order (ASCII letters folded), each with empty `episodes`.
Result<std::vector<Podcast>> podcasts(Db& db, PodcastFilter filter);

// The preferences of one podcast; the defaults when no podcast has the id.
Result<PodcastPreferences> podcast_prefs(Db& db, std::int64_t podcast_id);

}  // namespace tidelark::db
