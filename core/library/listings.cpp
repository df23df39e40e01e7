/*
 * Passes the podcast listing through to the database layer on the library's connection.
 */
#include "core/library/listings.h"

namespace tidelark::library {

Result<std::vector<Podcast>> unsubscribed_podcasts_with_episodes(Library& lib, db::EpisodeDetail detail) {
    return db::unsubscribed_podcasts_with_episodes(lib.db, detail);
}

}  // namespace tidelark::library
