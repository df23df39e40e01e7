#pragma once
// Saving a podcast's preferences from the podcast-settings dialog.

#include <cstdint>

#include "core/error.h"
#include "core/library/library.h"
#include "core/library/records.h"

namespace tidelark::library {

// Stores the preferences (with their outbox change), then applies the download
// policy at once so that a changed retention takes effect. A policy failure
// is returned with the preferences already stored.
Result<void> save_podcast_prefs(Library& lib, std::int64_t podcast_id, const PodcastPreferences& preferences);

}  // namespace tidelark::library
