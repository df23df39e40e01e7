#include "core/library/sync_apply.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/db/episode_state.h"
#include "core/db/outbox.h"
#include "core/db/podcasts.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/secrets/secrets.h"

namespace tidelark {

namespace db {

namespace {

constexpr const char* SELECT_DEFERRED = "SELECT entity, entity_key, payload FROM sync_deferred ORDER BY stored_at";

}  // namespace

Result<std::vector<DeferredChange>> deferred_changes(Db& db) {
    auto stmt = db.prepare_uncached(SELECT_DEFERRED);
    if (!stmt) return fail(stmt.error());
    std::vector<DeferredChange> rows;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return rows;
        auto entity = stmt->get_text(0);
        auto key = stmt->get_text(1);
        auto payload = stmt->get_opt_text(2);
        if (!entity) return fail(entity.error());
        if (!key) return fail(key.error());
        if (!payload) return fail(payload.error());
        rows.push_back({std::move(*entity), std::move(*key), payload->value_or("")});
    }
}

}  // namespace db

namespace library {

namespace {

constexpr const char* INSERT_DEFERRED =
    "INSERT INTO sync_deferred (entity, entity_key, payload, stored_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(entity, entity_key) DO UPDATE SET payload = excluded.payload";
constexpr const char* DELETE_DEFERRED = "DELETE FROM sync_deferred WHERE entity = ?1 AND entity_key = ?2";
constexpr const char* LEAVE_INBOX = "UPDATE episodes SET in_inbox = 0 WHERE id = ?1";
constexpr const char* QUEUE_WITH_KEY =
    "INSERT INTO queue (episode_id, position, sort_key) VALUES (?1, (SELECT COALESCE(MAX(position), -1) + 1 FROM "
    "queue), ?2) ON CONFLICT(episode_id) DO UPDATE SET sort_key = excluded.sort_key";

// Turns outbox recording off for its lifetime and restores the previous value.
class RecordChangesOff {
public:
    explicit RecordChangesOff(db::Db& db) : db_(db), saved_(db.record_changes) { db_.record_changes = false; }
    ~RecordChangesOff() { db_.record_changes = saved_; }
    RecordChangesOff(const RecordChangesOff&) = delete;
    RecordChangesOff& operator=(const RecordChangesOff&) = delete;

private:
    db::Db& db_;
    bool saved_;
};

Result<void> run(db::Db& db, const char* sql, const std::string& a, const std::string& b) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(a, b);
    return stmt->run();
}

// Applies one change inside a savepoint of its own: an applier that fails
// after it wrote something leaves nothing behind.
Result<void> apply_one(Library& lib, const Change& change, ApplyReport& report) {
    auto savepoint = db::Savepoint::begin(lib.db, "apply_change");
    if (!savepoint) return fail(savepoint.error());
    auto applied = std::visit(
        [&](const auto& c) -> Result<void> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Subscription>) return apply_subscription(lib, c, report);
            else if constexpr (std::is_same_v<T, EpisodeState>) return apply_episode_state(lib, c, report);
            else if constexpr (std::is_same_v<T, QueueEntry>) return apply_queue_entry(lib, c, report);
            else return apply_podcast_prefs(lib, c, report);
        },
        change);
    if (!applied) return applied;  // the savepoint rolls back on destruction
    return savepoint->release();
}

// Counts written by an applier before it failed are taken back with its writes.
struct Counts {
    explicit Counts(const ApplyReport& r)
        : deferred(r.deferred), subscribed(r.subscribed), unsubscribed(r.unsubscribed),
          episode_states(r.episode_states), queue(r.queue), prefs(r.prefs) {}
    void restore(ApplyReport& r) const {
        r.deferred = deferred;
        r.subscribed = subscribed;
        r.unsubscribed = unsubscribed;
        r.episode_states = episode_states;
        r.queue = queue;
        r.prefs = prefs;
    }
    std::uint64_t deferred, subscribed, unsubscribed, episode_states, queue, prefs;
};

void append(std::vector<std::string>& to, std::vector<std::string> from) {
    for (auto& text : from) to.push_back(std::move(text));
}

// One of this device's own changes that the server acknowledged, with the
// `rev` of the push answer that took it. The server sets that `rev` to the
// account's revision after the push, so every change it holds at or below
// that revision is not newer than ours: a pulled change of the same thing at
// or below it must not undo ours. Kept in a setting (not in the outbox, where
// it would be pushed and counted again) until a pull has passed the revision,
// also across runs whose pull failed after their push succeeded.
struct AckedChange {
    std::string entity;
    std::string entity_key;
    std::int64_t rev = 0;
};

// The kept acknowledgements; none when the setting is missing or unreadable
// (then nothing is protected, as before this bookkeeping existed).
Result<std::vector<AckedChange>> read_acked_changes(db::Db& db) {
    auto text = db::setting(db, KEY_ACKED_CHANGES);
    if (!text) return fail(text.error());
    std::vector<AckedChange> out;
    if (!*text || (*text)->empty()) return out;
    auto value = nlohmann::json::parse(**text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (!item.is_array() || item.size() != 3 || !item[0].is_string() || !item[1].is_string() ||
            !item[2].is_number_integer()) {
            continue;
        }
        out.push_back({item[0].get<std::string>(), item[1].get<std::string>(), item[2].get<std::int64_t>()});
    }
    return out;
}

Result<void> write_acked_changes(db::Db& db, const std::vector<AckedChange>& kept) {
    if (kept.empty()) return db::write_setting(db, KEY_ACKED_CHANGES, "");
    auto value = nlohmann::json::array();
    for (const auto& k : kept) value.push_back({k.entity, k.entity_key, k.rev});
    // A key that is not UTF-8 is written with replacement characters: it then
    // protects nothing, which is the state without this bookkeeping.
    return db::write_setting(db, KEY_ACKED_CHANGES,
                             value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Adds an acknowledgement, or raises the revision of the one kept for that thing.
void remember_acked(std::vector<AckedChange>& kept, const OutboxKey& key, std::int64_t rev) {
    for (auto& k : kept) {
        if (k.entity == key.entity && k.entity_key == key.entity_key) {
            k.rev = std::max(k.rev, rev);
            return;
        }
    }
    kept.push_back({key.entity, key.entity_key, rev});
}

std::int64_t rev_of(const Change& change) {
    return std::visit([](const auto& c) { return c.rev; }, change);
}

// A pulled change the server ordered at or before our own acknowledged change of the same thing.
bool superseded_by_own(const std::vector<AckedChange>& kept, const Change& change) {
    if (kept.empty()) return false;
    const std::string_view entity = sync_protocol::entity(change);
    const std::string key = change_entity_key(change);
    const std::int64_t rev = rev_of(change);
    return std::any_of(kept.begin(), kept.end(), [&](const AckedChange& k) {
        return k.entity == entity && k.entity_key == key && rev <= k.rev;
    });
}

}  // namespace

Result<std::optional<Episode>> find_episode_by_ref(Library& lib, const EpisodeRef& episode_ref) {
    auto podcast = db::podcast_by_feed_url(lib.db, episode_ref.feed_url);
    if (!podcast) return fail(podcast.error());
    if (!*podcast || !(*podcast)->id) return std::optional<Episode>();
    const std::int64_t podcast_id = *(*podcast)->id;
    // An empty guid names no episode: every episode of a feed without guids
    // would carry it, and the first of them is not the one meant.
    if (episode_ref.guid && !episode_ref.guid->empty()) {
        auto by_guid = db::episode_by_guid(lib.db, podcast_id, *episode_ref.guid);
        if (!by_guid) return fail(by_guid.error());
        if (*by_guid) return by_guid;
    }
    return db::episode_by_audio_url(lib.db, podcast_id, episode_ref.audio_url);
}

Result<void> defer_change(Library& lib, const Change& change) {
    auto json = sync_protocol::serialize_change(change);
    if (!json) return fail(json.error());
    auto stmt = lib.db.prepare(INSERT_DEFERRED);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(sync_protocol::entity(change), change_entity_key(change), *json, unix_now_secs());
    return stmt->run();
}

Result<void> apply_subscription(Library& lib, const Subscription& change, ApplyReport& report) {
    auto podcast = db::podcast_by_feed_url(lib.db, change.feed_url);
    if (!podcast) return fail(podcast.error());
    if (change.deleted) {
        if (!*podcast) return {};
        if (auto r = db::set_subscribed(lib.db, *(*podcast)->id, false); !r) return r;
        ++report.unsubscribed;
        return {};
    }
    if (!*podcast) {
        ParsedFeed feed;
        feed.feed_url = change.feed_url;
        feed.title = change.title.value_or(change.feed_url);
        if (auto r = db::upsert_podcast(lib.db, feed, true); !r) return fail(r.error());
        ++report.subscribed;
        return {};
    }
    if ((*podcast)->subscribed) return {};
    if (auto r = db::set_subscribed(lib.db, *(*podcast)->id, true); !r) return r;
    ++report.subscribed;
    return {};
}

namespace {

// The library's episode that a change names; none when the library does not
// have it yet, and then the change is set aside (and counted) until a refresh
// brings the episode.
template <class EpisodeChange>
Result<std::optional<Episode>> episode_or_defer(Library& lib, const EpisodeChange& change, ApplyReport& report) {
    auto found = find_episode_by_ref(lib, change.episode);
    if (!found) return fail(found.error());
    if (!*found) {
        if (auto r = defer_change(lib, change); !r) return fail(r.error());
        ++report.deferred;
    }
    return found;
}

}  // namespace

Result<void> apply_episode_state(Library& lib, const EpisodeState& change, ApplyReport& report) {
    auto found = episode_or_defer(lib, change, report);
    if (!found) return fail(found.error());
    if (!*found) return {};
    Episode episode = std::move(**found);
    if (change.position_ms) episode.last_position = *change.position_ms;
    if (change.duration_ms && *change.duration_ms > 0) episode.duration = *change.duration_ms;
    if (change.played) episode.is_played = *change.played;
    if (change.favorite) episode.is_favorite = *change.favorite;
    if (change.in_inbox) episode.in_inbox = *change.in_inbox;
    if (change.last_played) episode.last_played = change.last_played;
    if (auto r = db::put_episode_state(lib.db, episode); !r) return r;
    ++report.episode_states;
    return {};
}

Result<void> apply_queue_entry(Library& lib, const QueueEntry& change, ApplyReport& report) {
    auto found = episode_or_defer(lib, change, report);
    if (!found) return fail(found.error());
    if (!*found) return {};
    const std::int64_t id = *(*found)->id;
    if (change.deleted) {
        if (auto r = db::queue_remove(lib.db, id); !r) return r;
        ++report.queue;
        return {};
    }
    {
        auto stmt = lib.db.prepare(LEAVE_INBOX);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(id);
        if (auto r = stmt->run(); !r) return r;
    }
    {
        auto stmt = lib.db.prepare(QUEUE_WITH_KEY);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(id, change.sort_key);
        if (auto r = stmt->run(); !r) return r;
    }
    ++report.queue;
    return {};
}

Result<void> apply_podcast_prefs(Library& lib, const PodcastPrefs& change, ApplyReport& report) {
    auto podcast = db::podcast_by_feed_url(lib.db, change.feed_url);
    if (!podcast) return fail(podcast.error());
    if (!*podcast) {
        if (auto r = defer_change(lib, change); !r) return r;
        ++report.deferred;
        return {};
    }
    PodcastPreferences prefs;
    prefs.speed = change.speed;
    prefs.new_episode_target = NewEpisodeTarget::parse(change.new_episode_target);
    prefs.auto_download = AutoDownload::parse(change.auto_download);
    prefs.download_retention = DownloadRetention::parse(change.download_retention);
    prefs.intro_skip_ms = change.intro_skip_ms;
    prefs.outro_skip_ms = change.outro_skip_ms;
    prefs.notify_new_episodes = change.notify_new_episodes;
    if (auto r = db::put_podcast_prefs(lib.db, *(*podcast)->id, prefs); !r) return r;
    ++report.prefs;
    return {};
}

Result<void> resort_queue(Library& lib, ApplyReport& report) {
    auto order = db::queue_ids_by_sort_key(lib.db);
    if (!order) return fail(order.error());
    if (order->empty()) return {};
    // A rewrite that fails half way must not leave a half-renumbered queue.
    auto savepoint = db::Savepoint::begin(lib.db, "resort_queue");
    if (!savepoint) {
        report.warnings.push_back(savepoint.error().text);
        return {};
    }
    if (auto moved = db::queue_move_positions(lib.db, *order); !moved) {
        report.warnings.push_back(moved.error().text);
        return {};  // rolled back with the savepoint
    }
    if (auto released = savepoint->release(); !released) report.warnings.push_back(released.error().text);
    return {};
}

Result<ApplyReport> apply_changes(Library& lib, const std::vector<Change>& changes) {
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    RecordChangesOff off(lib.db);
    ApplyReport report;
    bool queue_touched = false;
    for (const auto& change : changes) {
        if (std::holds_alternative<QueueEntry>(change)) queue_touched = true;
        const Counts before(report);
        if (auto applied = apply_one(lib, change, report); !applied) {
            before.restore(report);
            report.warnings.push_back(applied.error().text);
            if (auto deferred = defer_change(lib, change); !deferred) {
                report.warnings.push_back(deferred.error().text);
                report.complete = false;
            }
        }
    }
    if (queue_touched) {
        if (auto sorted = resort_queue(lib, report); !sorted) return fail(sorted.error());
    }
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    return report;
}

Result<ApplyReport> replay_deferred(Library& lib) {
    auto rows = db::deferred_changes(lib.db);
    if (!rows) return fail(rows.error());
    if (rows->empty()) return ApplyReport{};
    RecordChangesOff off(lib.db);
    // One transaction for the whole replay instead of one commit per row; an
    // error commits what was done before it, as separate steps would have.
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    ApplyReport report;
    auto body = [&]() -> Result<void> {
        bool queue_touched = false;
        for (const auto& row : *rows) {
            auto change = sync_protocol::parse_change(row.payload);
            if (!change) {
                if (auto r = run(lib.db, DELETE_DEFERRED, row.entity, row.entity_key); !r) return r;
                continue;
            }
            if (std::holds_alternative<QueueEntry>(*change)) queue_touched = true;
            const Counts before(report);
            if (auto applied = apply_one(lib, *change, report); !applied) {
                before.restore(report);
                report.warnings.push_back(applied.error().text);
                continue;
            }
            if (report.deferred > before.deferred) continue;  // still waiting for its podcast or episode
            if (auto r = run(lib.db, DELETE_DEFERRED, row.entity, row.entity_key); !r) return r;
        }
        if (queue_touched) return resort_queue(lib, report);
        return {};
    };
    auto done = body();
    auto committed = tx->commit();
    if (!done) return fail(done.error());
    if (!committed) return fail(committed.error());
    return report;
}

Result<SyncApplied> apply_push_result(Library& lib, std::string_view account_id, const SyncOutcome& outcome) {
    db::Db& db = lib.db;
    if (outcome.renewed && !account_id.empty()) {
        if (auto r = secrets::store_token(secrets::SERVICE_REFRESH, account_id, outcome.tokens.refresh_token); !r) {
            return fail(r.error());
        }
        if (auto r = secrets::store_token(secrets::SERVICE_ACCESS, account_id, outcome.tokens.access_token); !r) {
            return fail(r.error());
        }
    }

    SyncApplied result;
    result.warnings = outcome.warnings;
    result.pushed = outcome.pushed;
    result.pulled = outcome.pulled.size();
    result.rejected = outcome.rejected.size();
    result.more = outcome.more;

    if (outcome.auth_lost) {
        if (auto w = db::write_setting(db, KEY_AUTH_STATE, AUTH_REAUTH_REQUIRED); !w) return fail(w.error());
        auto pending = db::outbox_len(db);
        if (!pending) return fail(pending.error());
        result.pending = static_cast<std::uint64_t>(*pending);
        result.auth_lost = true;
        return result;
    }

    auto kept = read_acked_changes(db);
    if (!kept) return fail(kept.error());
    const bool had_kept = !kept->empty();
    // After a reset of the account, revisions kept from before it name another history.
    if (outcome.history_lost) kept->clear();
    if (outcome.push_ok) {
        const std::size_t known = std::min(outcome.acked.size(), outcome.acked_revs.size());
        for (std::size_t i = 0; i < known; ++i) remember_acked(*kept, outcome.acked[i], outcome.acked_revs[i]);
    }
    std::vector<Change> newer;
    newer.reserve(outcome.pulled.size());
    for (const Change& change : outcome.pulled) {
        if (!superseded_by_own(*kept, change)) newer.push_back(change);
    }

    auto report = apply_changes(lib, newer);
    if (!report) return fail(report.error());
    append(result.warnings, std::move(report->warnings));
    result.subscribed = report->subscribed;
    result.unsubscribed = report->unsubscribed;
    result.episode_states = report->episode_states;
    result.queue = report->queue;
    result.prefs = report->prefs;
    result.deferred = report->deferred;

    if (outcome.history_lost) {
        // The account does not hold this library's history: start over as
        // after a sign-out (pull from the beginning, upload the library
        // again), keeping the pending changes.
        if (auto w = db::write_setting(db, KEY_CURSOR, ""); !w) return fail(w.error());
        if (auto w = db::write_setting(db, KEY_BOOTSTRAP_STATE, ""); !w) return fail(w.error());
        result.restarted = true;
    } else if (outcome.cursor && report->complete) {
        if (auto w = db::write_setting(db, KEY_CURSOR, std::to_string(*outcome.cursor)); !w) return fail(w.error());
        // Every older change of these things has now been pulled (and left out).
        const std::int64_t passed = *outcome.cursor;
        std::erase_if(*kept, [passed](const AckedChange& k) { return k.rev <= passed; });
    }
    if (had_kept || !kept->empty()) {
        if (auto w = write_acked_changes(db, *kept); !w) return fail(w.error());
    }

    if (outcome.push_ok) {
        std::vector<OutboxKey> done = outcome.acked;
        done.insert(done.end(), outcome.rejected.begin(), outcome.rejected.end());
        if (auto acked = db::outbox_ack(db, done); !acked) return fail(acked.error());
    }

    if (!outcome.pulled.empty()) {
        auto rows = db::outbox_rows(db, static_cast<std::int64_t>(SYNC_BATCH_LIMIT));
        if (!rows) return fail(rows.error());
        auto pending_changes = sync_protocol::parse_payloads(*rows);
        if (!pending_changes.empty()) {
            auto again = apply_changes(lib, pending_changes);
            if (!again) return fail(again.error());
            append(result.warnings, std::move(again->warnings));
        }
    }

    auto pending = db::outbox_len(db);
    if (!pending) return fail(pending.error());
    result.pending = static_cast<std::uint64_t>(*pending);
    return result;
}

}  // namespace library
}  // namespace tidelark
