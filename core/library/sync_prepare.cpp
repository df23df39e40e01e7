/*
 * Builds the request for a sync run from what the library has stored, and fills the outbox with
 * the whole library when that has not been done yet. Settings and tokens are checked first, since
 * without a usable account no request is made. A library not yet marked as bootstrapped is then
 * walked in one transaction, and its outbox rows pass through the same batch reading as ordinary
 * pending changes. Outbox payloads are parsed back into changes, and each keeps its entity, key
 * and seq so that an acknowledgement can be matched to its row.
 */
#include "core/library/sync_prepare.h"

#include <string>
#include <utility>

#include "core/db/outbox.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/db/rows.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/log.h"
#include "core/server/sync_outcome.h"

namespace tidelark {

namespace db {

namespace {

constexpr const char* SELECT_QUEUE_REFS =
    "SELECT p.feed_url, e.guid, e.audio_url, COALESCE(q.sort_key, '') FROM queue q "
    "             JOIN episodes e ON e.id = q.episode_id              JOIN podcasts p ON p.id = e.podcast_id "
    "ORDER BY q.position";
// The episodes with history, each with its feed's address, in one pass: a
// lookup of the episode and of its reference per row made the bootstrap of a
// large library cost seconds.
const std::string& select_episodes_with_history() {
    // The two extra columns are aliased because the caller reads them by name after the episode
    // columns. `strftime('%s')` gives Unix seconds, so '1970-01-02 00:00:00' becomes 86400; a NULL
    // or unparsable time becomes 0.
    static const std::string sql =
        "SELECT " + episode_columns(false, "e") +
        ", p.feed_url AS ref_feed_url, CAST(COALESCE(strftime('%s', e.updated_at), '0') AS INTEGER) AS "
        "history_updated_at FROM episodes e JOIN podcasts p ON p.id = e.podcast_id "
        "WHERE e.last_position > 0 OR e.is_played = 1 OR e.is_favorite = 1 OR e.in_inbox = 1 ORDER BY e.id";
    return sql;
}

struct QueueRef {
    EpisodeRef episode;
    std::string sort_key;
};

Result<std::vector<QueueRef>> queue_refs(Db& db) {
    auto stmt = db.prepare_uncached(SELECT_QUEUE_REFS);
    if (!stmt) return fail(stmt.error());
    std::vector<QueueRef> refs;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return refs;
        auto ref = db::episode_ref_from_row(*stmt);
        if (!ref) return fail(ref.error());
        // Index 3 is the sort key, the fourth column of the query; reordering the SELECT breaks
        // this read.
        auto sort_key = stmt->get_text(3);
        if (!sort_key) return fail(sort_key.error());
        refs.push_back({std::move(*ref), std::move(*sort_key)});
    }
}

}  // namespace

// Returns the number of outbox writes requested, not of distinct things: two subscriptions, one
// with own preferences, three queue entries and four episodes with history give 2 + 1 + 3 + 4 =
// 10. An episode that is both queued and has history counts twice. Every failure returns before
// the commit.
Result<std::uint64_t> enqueue_library(Db& db) {
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    std::uint64_t count = 0;

    auto subscribed = podcasts(db, PodcastFilter::Subscribed);
    if (!subscribed) return fail(subscribed.error());
    for (const auto& podcast : *subscribed) {
        if (auto w = outbox_subscription(db, podcast.feed_url, podcast.title, false); !w) return fail(w.error());
        ++count;
        // Default preferences are not queued; only a podcast that differs from them gets a second
        // row.
        if (podcast.preferences != PodcastPreferences{}) {
            if (auto w = outbox_podcast_prefs(db, podcast.feed_url, podcast.preferences); !w) return fail(w.error());
            ++count;
        }
    }

    // Must run before the queue is read, because `queue_refs` turns a missing key into empty text
    // and that would be queued as the entry's key.
    if (auto keys = assign_queue_sort_keys(db); !keys) return fail(keys.error());
    auto queued = queue_refs(db);
    if (!queued) return fail(queued.error());
    for (const auto& entry : *queued) {
        if (auto w = outbox_queue_entry(db, entry.episode, entry.sort_key); !w) return fail(w.error());
        ++count;
    }

    // Read while the outbox is written: the rows read are not the ones written.
    auto history = db.prepare_uncached(select_episodes_with_history());
    if (!history) return fail(history.error());
    for (;;) {
        auto row = history->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto stored = episode_from_row(*history);
        if (!stored) return fail(stored.error());
        auto feed_url = history->get_text("ref_feed_url");
        if (!feed_url) return fail(feed_url.error());
        auto updated_at = history->get_i64("history_updated_at");
        if (!updated_at) return fail(updated_at.error());
        // Guid and audio address are copied, not moved, because `stored` is still needed whole for
        // the next call.
        const EpisodeRef ref{std::move(*feed_url), stored->guid, stored->audio_url};
        if (auto w = outbox_episode_state(db, *stored, ref, *updated_at, std::nullopt); !w) return fail(w.error());
        ++count;
    }

    if (auto done = tx->commit(); !done) return fail(done.error());
    return count;
}

}  // namespace db

namespace library {

namespace {

constexpr const char* LOG_TARGET = "tidelark_core::library";

}  // namespace

void log_bootstrap_enqueued(std::uint64_t count) {
    auto logger = log::target(LOG_TARGET);
    if (logger->should_log(spdlog::level::info)) {
        logger->info("Erstabgleich: {} Änderungen für den Server vorgemerkt", count);
    }
}

// An empty optional means there is nothing to run with, which is not an error. An empty outbox
// still yields a request, just without rows, so a run can pull.
Result<std::optional<SyncRequest>> sync_prepare(Library& lib) {
    db::Db& db = lib.db;
    auto auth = db::setting(db, KEY_AUTH_STATE);
    if (!auth) return fail(auth.error());
    if (*auth && **auth == AUTH_REAUTH_REQUIRED) return std::optional<SyncRequest>();

    auto account = server_tokens(db);
    if (!account) return fail(account.error());
    if (!*account) return std::optional<SyncRequest>();

    auto bootstrap = db::setting(db, KEY_BOOTSTRAP_STATE);
    if (!bootstrap) return fail(bootstrap.error());
    // Also true after a sync outcome with lost history has reset the state. The marker is written
    // only after the enqueue has succeeded; set earlier, a failed enqueue would leave the library
    // unsent. If writing the marker fails, the next call enqueues again.
    if (!*bootstrap || **bootstrap != BOOTSTRAP_DONE) {
        auto count = db::enqueue_library(db);
        if (!count) return fail(count.error());
        log_bootstrap_enqueued(*count);
        if (auto w = db::write_setting(db, KEY_BOOTSTRAP_STATE, BOOTSTRAP_DONE); !w) return fail(w.error());
    }

    // Unreadable rows count towards the limit too, so a request can hold fewer changes than the
    // batch allows while more are still waiting.
    auto rows = db::outbox_rows(db, static_cast<std::int64_t>(SYNC_BATCH_LIMIT));
    if (!rows) return fail(rows.error());
    SyncRequest request;
    std::vector<OutboxKey> unreadable;
    for (auto& row : *rows) {
        std::string reason;
        if (!row.payload) {
            reason = "keine Nutzdaten";
        } else if (auto change = sync_protocol::parse_change(*row.payload); !change) {
            reason = change.error().text;
        } else {
            request.rows.push_back({std::move(*change), row.entity, row.entity_key, row.seq});
            continue;
        }
        log::target(LOG_TARGET)->error("Unlesbare Outbox-Zeile {}/{} wird verworfen: {}", row.entity, row.entity_key,
                                       reason);
        unreadable.push_back({row.entity, row.entity_key, row.seq});
    }
    // Acknowledging is how unreadable rows leave the outbox; otherwise later calls would read them
    // again. If it fails, the request is given up as well.
    if (!unreadable.empty()) {
        if (auto acked = db::outbox_ack(db, unreadable); !acked) return fail(acked.error());
    }

    auto base_url = server_url_configured(lib);
    if (!base_url) return fail(base_url.error());
    auto device = db::setting(db, KEY_DEVICE_ID);
    if (!device) return fail(device.error());
    auto cursor = db::setting(db, KEY_CURSOR);
    if (!cursor) return fail(cursor.error());

    request.base_url = std::move(*base_url);
    request.account_id = std::move((*account)->first);
    request.device_id = device->value_or("");
    request.tokens = std::move((*account)->second);
    // A missing or unparsable cursor counts as 0, so the pull starts from the beginning instead of
    // failing.
    request.cursor = *cursor ? parse_cursor(**cursor).value_or(0) : 0;
    return std::optional<SyncRequest>(std::move(request));
}

}  // namespace library
}  // namespace tidelark
