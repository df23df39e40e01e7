#include "core/db/queue.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/db/outbox.h"
#include "core/db/rows.h"
#include "core/db/setting.h"
#include "core/sortkey.h"

namespace tidelark::db {
namespace {

constexpr const char* ORDER_SQL = "SELECT episode_id FROM queue ORDER BY position";
constexpr const char* SET_POSITION_SQL = "UPDATE queue SET position = ?1 WHERE episode_id = ?2";
constexpr const char* CLEAR_INBOX_SQL = "UPDATE episodes SET in_inbox = 0 WHERE id = ?1";

// Runs `body` in a transaction of its own, or inside the open one.
template <class Body>
Result<void> in_transaction(Db& db, Body body) {
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());
    if (auto r = body(); !r) return r;  // the destructor rolls back a transaction of our own
    return tx->commit();
}

Result<void> run_with_id(Db& db, const char* sql, std::int64_t id) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(id);
    return stmt->run();
}

Result<std::vector<std::int64_t>> ids(Db& db, const char* sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    return map_rows<std::int64_t>(*stmt, [](const Statement& row) { return row.get_i64(0); });
}

// Rewrites the positions to 0, 1, 2, … in the order of `order`.
Result<void> renumber(Db& db, const std::vector<std::int64_t>& order) {
    auto stmt = db.prepare(SET_POSITION_SQL);
    if (!stmt) return fail(stmt.error());
    for (std::size_t i = 0; i < order.size(); ++i) {
        stmt->bind_all(static_cast<std::int64_t>(i), order[i]);
        if (auto r = stmt->run(); !r) return r;
        if (auto r = stmt->reset(); !r) return r;
    }
    return {};
}

// Clears the inbox flag and puts the episode at position `position_sql` gives.
Result<void> push(Db& db, std::int64_t episode_id, const char* position_sql) {
    return in_transaction(db, [&]() -> Result<void> {
        auto pos_stmt = db.prepare(position_sql);
        if (!pos_stmt) return fail(pos_stmt.error());
        auto row = pos_stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return fail(Error::database("Warteschlange: keine Position"));
        auto position = pos_stmt->get_i64(0);
        if (!position) return fail(position.error());
        (void)pos_stmt->reset();

        if (auto r = run_with_id(db, CLEAR_INBOX_SQL, episode_id); !r) return r;
        auto insert = db.prepare(
            "INSERT INTO queue (episode_id, position) VALUES (?1, ?2) "
            "ON CONFLICT(episode_id) DO UPDATE SET position = excluded.position");
        if (!insert) return fail(insert.error());
        insert->bind_all(episode_id, *position);
        if (auto r = insert->run(); !r) return r;
        return assign_queue_sort_keys(db);
    });
}

struct KeyRow {
    std::int64_t episode_id = 0;
    std::optional<std::string> key;  // present only when stored and valid
};

// The rows of the longest strictly increasing run of present keys in position
// order: length[k] is 1 + the longest run ending in an earlier row with a
// smaller key, its predecessor the first such row, and the end row the first
// row of the greatest length. Computed in O(n log n) rather than by comparing
// every pair: the rows of one length, in position order, have non-increasing
// keys (a later, larger key would make a longer run), so both the length and
// the first predecessor are found by binary search.
std::vector<bool> kept_rows(const std::vector<KeyRow>& rows) {
    const std::size_t n = rows.size();
    std::vector<std::size_t> pred(n, n);
    // by_length[m] holds the rows whose run length is m + 1, in position order.
    std::vector<std::vector<std::size_t>> by_length;
    auto key = [&](std::size_t row) { return std::string_view(*rows[row].key); };
    for (std::size_t k = 0; k < n; ++k) {
        if (!rows[k].key) continue;
        // The smallest key of each length is its bucket's last; these rise with
        // the length, so the runs this key can extend form a prefix.
        auto it = std::partition_point(by_length.begin(), by_length.end(),
                                       [&](const std::vector<std::size_t>& b) { return key(b.back()) < key(k); });
        std::size_t m = static_cast<std::size_t>(it - by_length.begin());
        if (m > 0) {
            const auto& shorter = by_length[m - 1];
            auto first_below = std::partition_point(shorter.begin(), shorter.end(),
                                                    [&](std::size_t l) { return !(key(l) < key(k)); });
            pred[k] = *first_below;
        }
        if (m == by_length.size()) by_length.emplace_back();
        by_length[m].push_back(k);
    }
    std::vector<bool> kept(n, false);
    if (by_length.empty()) return kept;
    for (std::size_t k = by_length.back().front(); k < n; k = pred[k]) kept[k] = true;
    return kept;
}

Result<std::int64_t> next_seq(Db& db) {
    auto stmt = db.prepare("SELECT next FROM sync_seq");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error::database("Sortierschlüssel: Tabelle sync_seq ohne Zeile"));
    return stmt->get_i64(0);
}

}  // namespace

Result<std::vector<Episode>> queue(Db& db, EpisodeDetail detail) {
    static const auto sql_with = [](bool with_description) {
        return "SELECT " + episode_columns(with_description, "e") +
               " FROM episodes e JOIN queue q ON q.episode_id = e.id ORDER BY q.position";
    };
    static const std::string full = sql_with(true);
    static const std::string lean = sql_with(false);
    auto stmt = db.prepare(detail == EpisodeDetail::Full ? full : lean);
    if (!stmt) return fail(stmt.error());
    return map_rows<Episode>(*stmt, episode_from_row);
}

Result<std::vector<std::int64_t>> queue_ids(Db& db) { return ids(db, ORDER_SQL); }

Result<void> queue_push_back(Db& db, std::int64_t episode_id) {
    return push(db, episode_id, "SELECT COALESCE(MAX(position), -1) + 1 FROM queue");
}

Result<void> queue_push_front(Db& db, std::int64_t episode_id) {
    return push(db, episode_id, "SELECT COALESCE(MIN(position), 0) - 1 FROM queue");
}

Result<void> queue_insert_at(Db& db, std::int64_t episode_id, std::optional<std::int64_t> anchor) {
    auto order = ids(db, ORDER_SQL);
    if (!order) return fail(order.error());
    std::erase(*order, episode_id);
    std::size_t index = 0;
    if (anchor && *anchor != episode_id) {
        auto it = std::find(order->begin(), order->end(), *anchor);
        if (it != order->end()) index = static_cast<std::size_t>(it - order->begin()) + 1;
    }
    order->insert(order->begin() + static_cast<std::ptrdiff_t>(index), episode_id);

    return in_transaction(db, [&]() -> Result<void> {
        if (auto r = run_with_id(db, CLEAR_INBOX_SQL, episode_id); !r) return r;
        if (auto r = run_with_id(db, "INSERT OR IGNORE INTO queue (episode_id, position) VALUES (?1, 0)", episode_id);
            !r)
            return r;
        if (auto r = renumber(db, *order); !r) return r;
        return assign_queue_sort_keys(db);
    });
}

Result<void> queue_remove(Db& db, std::int64_t episode_id) {
    return in_transaction(db, [&]() -> Result<void> {
        auto ref = episode_ref(db, episode_id);
        if (!ref) return fail(ref.error());
        if (auto r = run_with_id(db, "DELETE FROM queue WHERE episode_id = ?1", episode_id); !r) return r;
        if (db.changes() > 0 && *ref) return outbox_queue_delete(db, **ref);
        return {};
    });
}

Result<void> queue_move_positions(Db& db, const std::vector<std::int64_t>& order) {
    auto present = ids(db, ORDER_SQL);
    if (!present) return fail(present.error());
    std::unordered_set<std::int64_t> queued(present->begin(), present->end());
    std::vector<std::int64_t> next;
    next.reserve(present->size());
    std::unordered_set<std::int64_t> named;
    for (auto id : order) {
        if (queued.contains(id)) {
            next.push_back(id);
            named.insert(id);
        }
    }
    for (auto id : *present) {
        if (!named.contains(id)) next.push_back(id);
    }
    return in_transaction(db, [&]() -> Result<void> {
        if (auto r = renumber(db, next); !r) return r;
        return assign_queue_sort_keys(db);
    });
}

Result<std::vector<std::int64_t>> queue_ids_by_sort_key(Db& db) {
    return ids(db, "SELECT episode_id FROM queue ORDER BY sort_key IS NULL, sort_key, episode_id");
}

Result<void> assign_queue_sort_keys(Db& db) {
    std::vector<KeyRow> rows;
    {
        auto stmt = db.prepare("SELECT episode_id, sort_key FROM queue ORDER BY position");
        if (!stmt) return fail(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            auto id = stmt->get_i64(0);
            if (!id) return fail(id.error());
            KeyRow r{*id, std::nullopt};
            // A stored key of another type or not in the alphabet counts as missing.
            if (stmt->column_type(1) == SQLITE_TEXT) {
                std::string key = stmt->column_text(1);
                if (sortkey::validate(key)) r.key = std::move(key);
            }
            rows.push_back(std::move(r));
        }
    }
    if (rows.empty()) return {};

    const std::vector<bool> kept = kept_rows(rows);

    auto device = setting(db, "server_device_id");
    if (!device) return fail(device.error());
    auto seq = next_seq(db);
    if (!seq) return fail(seq.error());
    const std::uint64_t seed = sortkey::salt_seed(device->value_or(""), *seq);

    // For each row, the key of the first kept row after it.
    std::vector<const std::string*> upper(rows.size(), nullptr);
    const std::string* next_kept = nullptr;
    for (std::size_t i = rows.size(); i-- > 0;) {
        upper[i] = next_kept;
        if (kept[i]) next_kept = &*rows[i].key;
    }

    // Every new key is made before the first is written.
    std::vector<std::optional<std::string>> fresh(rows.size());
    std::optional<std::string> lower;
    bool too_long = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (kept[i]) {
            lower = rows[i].key;
            continue;
        }
        std::optional<std::string_view> low;
        if (lower) low = *lower;
        std::optional<std::string_view> up;
        if (upper[i]) up = *upper[i];
        auto key = sortkey::salted_key_between(low, up, sortkey::entry_salt(seed, rows[i].episode_id));
        if (!key) {
            if (key.error().kind != sortkey::SortKeyError::Kind::TooLong)
                return fail(Error::database("Sortierschlüssel: " + key.error().message()));
            too_long = true;
            break;
        }
        fresh[i] = *key;
        lower = std::move(*key);
    }
    if (too_long) {
        // Each insertion at one place lengthens the keys there, by a digit
        // every few times. Rather than refuse the next one, the whole queue
        // gets short, evenly spaced keys in its present order; each entry
        // whose key changes goes out like a moved one.
        std::vector<std::uint16_t> salts;
        salts.reserve(rows.size());
        for (const KeyRow& row : rows) salts.push_back(sortkey::entry_salt(seed, row.episode_id));
        auto spread = sortkey::spread_salted_keys(salts);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            fresh[i].reset();
            if (rows[i].key != spread[i]) fresh[i] = std::move(spread[i]);
        }
    }

    auto update = db.prepare("UPDATE queue SET sort_key = ?1 WHERE episode_id = ?2");
    if (!update) return fail(update.error());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!fresh[i]) continue;
        update->bind_all(*fresh[i], rows[i].episode_id);
        if (auto r = update->run(); !r) return r;
        if (auto r = update->reset(); !r) return r;
        auto ref = episode_ref(db, rows[i].episode_id);
        if (!ref) return fail(ref.error());
        if (*ref) {
            if (auto r = outbox_queue_entry(db, **ref, *fresh[i]); !r) return r;
        }
    }
    return {};
}

}  // namespace tidelark::db
