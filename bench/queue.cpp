// Queue operations on queues of 100, 1,000 and 5,000 entries, each timed with
// its transaction, its key assignment and its outbox writes; and how many
// inserts at the front it takes until a key reaches its length limit.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/db/queue.h"
#include "core/library/library.h"
#include "testing/temp_dir.h"

using namespace tidelark;

namespace {

// Odd, so that the middle element is a true median: 15 / 2 = 7, with seven values below and seven
// above. sized() also creates this many spare episodes, one for each repeat to insert.
constexpr int REPEATS = 15;

// Ends the process at the first failure, so that no figure is printed for an operation that did
// not succeed.
void check(const Result<void>& r, const char* what) {
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", what, r.error().text.c_str());
        std::exit(1);
    }
}

// The episodes get the ids 1 to `episodes` and all belong to podcast 1, so the callers can name
// them by plain counting without a lookup.
Library open_library(const tidelark::testing::TempDir& dir, std::int64_t episodes) {
    auto lib = library::open_at(dir / "bench.db");
    if (!lib) {
        std::fprintf(stderr, "open: %s\n", lib.error().text.c_str());
        std::exit(1);
    }
    check(lib->db.execute_batch("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'https://p.example/feed')"),
          "podcast");
    // One transaction for all rows; otherwise each of up to 5,015 inserts would be a commit of its
    // own.
    check(lib->db.execute_batch("BEGIN"), "begin");
    auto stmt = lib->db.prepare_uncached(
        "INSERT INTO episodes (id, podcast_id, title, audio_url, guid, in_inbox) VALUES (?1, 1, 'E', ?2, ?3, 1)");
    for (std::int64_t id = 1; id <= episodes; ++id) {
        stmt->bind_all(id, "https://p.example/" + std::to_string(id) + ".mp3", "guid-" + std::to_string(id));
        check(stmt->run(), "episode");
        // SQLite takes new bindings only after a reset, so this must come before the next
        // bind_all.
        check(stmt->reset(), "reset");
    }
    check(lib->db.execute_batch("COMMIT"), "commit");
    // `*lib` is an lvalue inside the Result, so without the move the return would ask for a copy
    // of the open library.
    return std::move(*lib);
}

std::vector<std::int64_t> queue_order(db::Db& db) {
    std::vector<std::int64_t> ids;
    auto q = db::queue(db);
    if (!q) std::exit(1);
    for (const auto& e : *q) ids.push_back(*e.id);
    return ids;
}

struct Timing {
    double median_ms;
    double max_ms;
};

// Times `op` REPEATS times; `undo` (not timed) restores the queue's length.
Timing time_op(const std::function<Result<void>(int)>& op, const std::function<void(int)>& undo) {
    std::vector<double> ms;
    for (int i = 0; i < REPEATS; ++i) {
        auto start = std::chrono::steady_clock::now();
        // The operation and the check of its result lie inside the timed span; the undo below lies
        // outside it.
        check(op(i), "operation");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        undo(i);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

void report(const std::string& name, const Timing& t) {
    std::printf("%s: %.2f ms\n", name.c_str(), t.median_ms);
    std::printf("%s_max: %.2f ms\n", name.c_str(), t.max_ms);
}

void sized(std::int64_t n) {
    tidelark::testing::TempDir dir;
    // Ids 1 to n fill the queue and the rest stay out of it: for n = 100 the repeats insert 101 to
    // 115.
    Library lib = open_library(dir, n + REPEATS);
    db::Db& db = lib.db;
    // Fill in one transaction, then one assignment, as a synced queue would arrive.
    check(db.execute_batch("BEGIN"), "begin");
    auto fill = db.prepare_uncached("INSERT INTO queue (episode_id, position) VALUES (?1, ?1)");
    for (std::int64_t id = 1; id <= n; ++id) {
        fill->bind_all(id);
        check(fill->run(), "fill");
        check(fill->reset(), "reset");
    }
    check(db::assign_queue_sort_keys(db), "assign");
    check(db.execute_batch("COMMIT"), "commit");
    // Whatever the filling left in the outbox goes, so that the timed operations start with an
    // empty one.
    check(db.execute_batch("DELETE FROM sync_outbox"), "outbox");

    const std::string suffix = "_" + std::to_string(n);
    // Repeat i inserts an episode of its own, and remove_extra takes the same one out, so the
    // queue has n entries again before the next repeat.
    auto extra = [&](int i) { return n + 1 + i; };
    auto remove_extra = [&](int i) { check(db::queue_remove(db, extra(i)), "remove"); };

    report("queue_push_back" + suffix, time_op([&](int i) { return db::queue_push_back(db, extra(i)); }, remove_extra));
    // Read once: the undo removes what was inserted, so the head is the same for all repeats.
    auto head = queue_order(db).front();
    report("queue_insert_behind_head" + suffix,
           time_op([&](int i) { return db::queue_insert_at(db, extra(i), head); }, remove_extra));
    auto order = queue_order(db);
    // On reverse iterators this rotation brings the last id to the front: 1 2 3 becomes 3 1 2. The
    // undo below prepares the next order the same way, so that each repeat moves another entry and
    // none is asked for the order already stored.
    std::rotate(order.rbegin(), order.rbegin() + 1, order.rend());
    report("queue_move_last_to_front" + suffix,
           time_op([&](int) { return db::queue_move_positions(db, order); },
                   [&](int) { std::rotate(order.rbegin(), order.rbegin() + 1, order.rend()); }));
    // The keys are assigned already, so this times a pass over the whole queue and needs no undo.
    report("queue_assign_unchanged" + suffix, time_op([&](int) { return db::assign_queue_sort_keys(db); }, [](int) {}));
}

// Moves the last entry of a queue of 100 to the front again and again: each
// new key lies below the previous head's, so keys grow until the limit stops
// the change (which then rolls back).
void front_inserts() {
    tidelark::testing::TempDir dir;
    Library lib = open_library(dir, 100);
    db::Db& db = lib.db;
    for (std::int64_t id = 1; id <= 100; ++id) check(db::queue_push_back(db, id), "push");
    auto order = queue_order(db);
    std::size_t inserts = 0;
    std::size_t at_100 = 0;
    double last_ms = 0;
    double max_ms = 0;
    auto start_all = std::chrono::steady_clock::now();
    // Only a refused insert ends this loop; its error is the expected outcome and is printed as a
    // result.
    for (;;) {
        std::int64_t last = order.back();
        auto start = std::chrono::steady_clock::now();
        auto r = db::queue_push_front(db, last);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!r) {
            std::printf("front_insert_error: %s\n", r.error().text.c_str());
            break;
        }
        ++inserts;
        last_ms = ms;
        max_ms = std::max(max_ms, ms);
        // Follows the database's order in memory, which saves reading the queue again: 100 moves
        // first, then 99, then 98.
        order.pop_back();
        order.insert(order.begin(), last);
        // Zero means that no key has reached 100 characters yet. After that the query is skipped.
        // It is not part of the single insert times, but it does count in the total.
        if (at_100 == 0) {
            auto stmt = db.prepare_uncached("SELECT MAX(LENGTH(sort_key)) FROM queue");
            (void)stmt->step();
            if (stmt->column_int64(0) >= 100) at_100 = inserts;
        }
    }
    double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_all).count();
    std::printf("front_inserts_until_key_100_chars: %zu count\n", at_100);
    std::printf("front_inserts_until_key_too_long: %zu count\n", inserts);
    std::printf("front_insert_last_before_limit: %.2f ms\n", last_ms);
    std::printf("front_insert_max: %.2f ms\n", max_ms);
    std::printf("front_inserts_total: %.2f s\n", total_s);
}

}  // namespace

int main() {
    for (std::int64_t n : {100, 1000, 5000}) sized(n);
    front_inserts();
    return 0;
}
