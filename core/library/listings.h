#pragma once
// The listings the views read through the library handle.

#include <vector>

#include "core/db/listings.h"
#include "core/error.h"
#include "core/library/library.h"

namespace tidelark::library {

// Every podcast that is not subscribed (kept because an episode of it was
// stored from a preview), in title order, each with its episodes.
Result<std::vector<Podcast>> unsubscribed_podcasts_with_episodes(
    Library& lib, db::EpisodeDetail detail = db::EpisodeDetail::Full);

}  // namespace tidelark::library
