#pragma once
// The write side of the `podcasts` table: podcasts stored from fetched feeds,
// title and address corrected by the user, subscribed and unsubscribed,
// removed with everything that hangs on them, and their preferences. Every
// change of a synchronised thing (a subscription, a queue entry, a podcast's
// preferences) writes its outbox row in the same database operation.
//
// Only the removal opens a transaction of its own (joining an open one); the
// other writers run their statements one by one, and callers that need them
// atomic with the outbox row call them inside their own transaction.
// Runs on the UI thread on the library's connection; nothing is logged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/db.h"
#include "core/error.h"
#include "core/library/records.h"
#include "core/records.h"

namespace tidelark::db {

// Creates the podcast of a fetched feed, or refreshes the one stored under
// exactly its address (title and last update always replaced; description,
// categories and image only when the feed brings them; never unsubscribed
// here). A podcast that becomes subscribed through it writes a subscription
// change. Returns the podcast id.
Result<std::int64_t> upsert_podcast(Db& db, const ParsedFeed& feed, bool subscribe);

// Sets title and feed address as entered, trimmed of white space. Refuses
// empty texts ("Titel und Feed-Adresse dürfen nicht leer sein") and an
// address another podcast uses ("Diese Feed-Adresse wird bereits von einem
// anderen Podcast verwendet"). Writes no outbox row.
Result<void> edit_podcast_feed(Db& db, std::int64_t podcast_id, std::string_view title, std::string_view feed_url);

// Removes the podcast with its episodes, queue rows and analyses, writing the
// subscription delete and a queue delete for each queued episode; all or
// nothing. An id without row does nothing.
Result<void> delete_podcast(Db& db, std::int64_t podcast_id);

// Sets the subscription flag and writes the subscription change (also when
// the flag had that value already).
Result<void> set_subscribed(Db& db, std::int64_t podcast_id, bool subscribed);

// Feed address and title of the podcast; none when no podcast has the id.
Result<std::optional<std::pair<std::string, std::string>>> podcast_feed_and_title(Db& db, std::int64_t podcast_id);

// Writes the seven preference columns (negative skips as 0) and the
// preferences change with the preferences as passed.
Result<void> put_podcast_prefs(Db& db, std::int64_t podcast_id, const PodcastPreferences& preferences);

}  // namespace tidelark::db
