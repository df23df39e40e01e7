#include "core/db/queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "core/db/setting.h"
#include "core/library/library.h"
#include "core/sortkey.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::TempDir;
using Ids = std::vector<std::int64_t>;

namespace {

struct OutboxEntry {
    std::string op;
    std::string entity_key;
    std::string sort_key;
    bool operator==(const OutboxEntry&) const = default;
};

class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = library::open_at(dir / "library.db");
        ASSERT_TRUE(opened) << opened.error().text;
        lib.emplace(std::move(*opened));
        exec("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'https://p.example/feed')");
        for (int id = 1; id <= 8; ++id) {
            exec("INSERT INTO episodes (id, podcast_id, title, audio_url, guid, in_inbox) VALUES (" +
                 std::to_string(id) + ", 1, 'E', 'https://p.example/" + std::to_string(id) + ".mp3', 'g" +
                 std::to_string(id) + "', 1)");
        }
    }
    db::Db& db() { return lib->db; }
    void exec(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }
    std::int64_t number(const std::string& sql) {
        auto stmt = db().prepare_uncached(sql);
        EXPECT_TRUE(stmt);
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return stmt->column_int64(0);
    }
    // Queued ids by position, from the table itself.
    Ids order() { return column("SELECT episode_id FROM queue ORDER BY position"); }
    Ids positions() { return column("SELECT position FROM queue ORDER BY position"); }
    Ids column(const std::string& sql) {
        Ids out;
        auto stmt = db().prepare_uncached(sql);
        while (*stmt->step()) out.push_back(stmt->column_int64(0));
        return out;
    }
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        auto stmt = db().prepare_uncached("SELECT sort_key FROM queue ORDER BY position");
        while (*stmt->step()) out.push_back(stmt->is_null(0) ? "NULL" : stmt->column_text(0));
        return out;
    }
    std::vector<OutboxEntry> outbox() {
        std::vector<OutboxEntry> out;
        auto stmt = db().prepare_uncached(
            "SELECT op, entity_key, payload FROM sync_outbox WHERE entity = 'queue' ORDER BY seq");
        while (*stmt->step()) {
            auto payload = nlohmann::json::parse(stmt->column_text(2));
            out.push_back({stmt->column_text(0), stmt->column_text(1), payload.value("sort_key", "?")});
        }
        return out;
    }
    bool in_inbox(std::int64_t id) { return number("SELECT in_inbox FROM episodes WHERE id = " + std::to_string(id)); }
    void expect_keys_increase() {
        auto k = keys();
        for (std::size_t i = 0; i < k.size(); ++i) {
            EXPECT_TRUE(sortkey::validate(k[i])) << k[i];
            if (i > 0) {
                EXPECT_LT(k[i - 1], k[i]);
            }
        }
    }
    // Puts rows straight into the table: ids with positions 0, 1, … and keys.
    void seed(const Ids& ids, const std::vector<const char*>& keys) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto stmt = db().prepare_uncached("INSERT INTO queue (episode_id, position, sort_key) VALUES (?1, ?2, ?3)");
            stmt->bind(1, ids[i]).bind(2, static_cast<std::int64_t>(i));
            if (keys[i] != nullptr) {
                stmt->bind(3, keys[i]);
            } else {
                stmt->bind(3, std::nullopt);
            }
            ASSERT_TRUE(stmt->run());
        }
    }

    TempDir dir;
    std::optional<Library> lib;
};

// The examples of the assignment: which keys are kept (the longest increasing
// run, first predecessor and first end row winning), what the new keys start
// with (their last two characters are salt), and one outbox change per new key.
TEST_F(Queue, AssignKeepsTheLongestIncreasingRun) {
    const struct {
        std::vector<const char*> stored;
        std::vector<const char*> want;  // nullptr: kept; else the new key without its salt
    } cases[] = {
        {{"V01", nullptr, "k3x"}, {nullptr, "c", nullptr}},
        {{"k", "V", "W"}, {"F", nullptr, nullptr}},
        {{"a", "V", "b"}, {nullptr, "aV", nullptr}},
        {{"V", "V"}, {nullptr, "k"}},
        {{"V", "W", "k"}, {nullptr, nullptr, nullptr}},
        {{nullptr}, {"V"}},
        {{"V0", "x-", "\xc3\xa4"}, {"V", "k", "s"}},
        {{"b", "c", "a", "d", "V"}, {nullptr, nullptr, "cV", nullptr, "o"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stored.size()) + " rows starting " +
                     (c.stored[0] ? c.stored[0] : "NULL"));
        exec("DELETE FROM queue; DELETE FROM sync_outbox;");
        Ids ids;
        for (std::size_t i = 0; i < c.stored.size(); ++i) ids.push_back(static_cast<std::int64_t>(i) + 1);
        seed(ids, c.stored);
        ASSERT_TRUE(db::assign_queue_sort_keys(db()));
        auto got = keys();
        std::vector<OutboxEntry> want_outbox;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            if (c.want[i] == nullptr) {
                EXPECT_EQ(got[i], c.stored[i]);
            } else {
                EXPECT_EQ(got[i].substr(0, got[i].size() - 2), c.want[i]) << got[i];
                want_outbox.push_back({"upsert", "https://p.example/feed\x1fg" + std::to_string(i + 1), got[i]});
            }
        }
        EXPECT_EQ(outbox(), want_outbox);
        expect_keys_increase();
    }
}

// The kept set as the plain definition gives it: every row against every
// earlier row, the first predecessor and the first end row winning.
std::vector<bool> reference_kept(const std::vector<const char*>& keys) {
    const std::size_t n = keys.size();
    auto present = [&](std::size_t i) { return keys[i] != nullptr && sortkey::validate(keys[i]).has_value(); };
    std::vector<std::size_t> length(n, 0), pred(n, n);
    std::size_t best = 0, end = n;
    for (std::size_t k = 0; k < n; ++k) {
        if (!present(k)) continue;
        length[k] = 1;
        for (std::size_t l = 0; l < k; ++l) {
            if (present(l) && std::string_view(keys[l]) < std::string_view(keys[k]) && length[l] + 1 > length[k]) {
                length[k] = length[l] + 1;
                pred[k] = l;
            }
        }
        if (length[k] > best) best = length[k], end = k;
    }
    std::vector<bool> kept(n, false);
    for (std::size_t k = end; k < n; k = pred[k]) kept[k] = true;
    return kept;
}

// The fast kept set must choose exactly the rows the definition chooses, ties
// and duplicates included, or devices would rewrite different entries.
TEST_F(Queue, KeptSetMatchesTheDefinition) {
    exec("WITH RECURSIVE n(v) AS (SELECT 9 UNION ALL SELECT v + 1 FROM n WHERE v < 40) "
         "INSERT INTO episodes (id, podcast_id, title, audio_url, guid) SELECT v, 1, 'E', 'a' || v, 'g' || v FROM n");
    const char* pool[] = {"V", "W", "a", "b", "c", "k", "F", "1", "z", "V01", "Vz", nullptr, "b0", "x-"};
    std::uint64_t state = 12345;
    for (int round = 0; round < 40; ++round) {
        exec("DELETE FROM queue; DELETE FROM sync_outbox;");
        std::vector<const char*> stored;
        Ids ids;
        for (int i = 0; i < 30; ++i) {
            state = sortkey::splitmix64_mix(state + 1);
            stored.push_back(pool[state % std::size(pool)]);
            ids.push_back(i + 1);
        }
        seed(ids, stored);
        ASSERT_TRUE(db::assign_queue_sort_keys(db()));
        auto kept = reference_kept(stored);
        std::vector<std::string> rewritten;
        for (const auto& e : outbox()) rewritten.push_back(e.entity_key.substr(e.entity_key.find('\x1f') + 2));
        std::vector<std::string> want;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!kept[i]) want.push_back(std::to_string(i + 1));
        }
        EXPECT_EQ(rewritten, want) << "round " << round;
        expect_keys_increase();
    }
}

// The salt must come from the device id, the outbox's next sequence number and
// the episode id, through FNV-1a and SplitMix64 as the other devices compute it.
TEST_F(Queue, SaltFromDeviceSequenceAndEpisode) {
    ASSERT_TRUE(db::write_setting(db(), "server_device_id", "dev-1"));
    exec("UPDATE sync_seq SET next = 42");
    seed({5}, {nullptr});
    ASSERT_TRUE(db::assign_queue_sort_keys(db()));
    auto want = sortkey::salted_key_between(std::nullopt, std::nullopt,
                                            sortkey::entry_salt(sortkey::salt_seed("dev-1", 42), 5));
    EXPECT_EQ(keys(), std::vector<std::string>{*want});
}

// A second assignment with nothing changed must write nothing: no key, no
// outbox row, no sequence number used.
TEST_F(Queue, SecondAssignmentWritesNothing) {
    for (std::int64_t id : {3, 1, 2}) ASSERT_TRUE(db::queue_push_back(db(), id));
    ASSERT_TRUE(db::queue_push_front(db(), 4));
    auto before_keys = keys();
    auto before_seq = number("SELECT next FROM sync_seq");
    auto before_outbox = outbox();
    ASSERT_TRUE(db::assign_queue_sort_keys(db()));
    EXPECT_EQ(keys(), before_keys);
    EXPECT_EQ(number("SELECT next FROM sync_seq"), before_seq);
    EXPECT_EQ(outbox(), before_outbox);
}

// Positions: 0 for the first append, −1 and −2 for prepends, appends after the
// largest; the reads follow positions, not ids or keys.
TEST_F(Queue, PositionsAndGaps) {
    ASSERT_TRUE(db::queue_push_front(db(), 5));
    ASSERT_TRUE(db::queue_push_front(db(), 6));
    EXPECT_EQ(positions(), (Ids{-2, -1}));
    ASSERT_TRUE(db::queue_push_back(db(), 2));
    EXPECT_EQ(positions(), (Ids{-2, -1, 0}));
    exec("DELETE FROM queue; DELETE FROM sync_outbox;");
    ASSERT_TRUE(db::queue_push_back(db(), 7));
    ASSERT_TRUE(db::queue_push_back(db(), 3));
    ASSERT_TRUE(db::queue_push_back(db(), 8));
    EXPECT_EQ(positions(), (Ids{0, 1, 2}));
    ASSERT_TRUE(db::queue_remove(db(), 3));
    EXPECT_EQ(positions(), (Ids{0, 2}));  // a gap, not renumbered
    ASSERT_TRUE(db::queue_push_back(db(), 1));
    EXPECT_EQ(positions(), (Ids{0, 2, 3}));

    // Keys deliberately against the positions: the read must not follow them.
    exec("UPDATE queue SET sort_key = CASE episode_id WHEN 7 THEN 'z' WHEN 8 THEN 'm' ELSE 'A' END");
    auto q = db::queue(db());
    ASSERT_TRUE(q) << q.error().text;
    Ids read;
    for (const auto& e : *q) read.push_back(*e.id);
    EXPECT_EQ(read, (Ids{7, 8, 1}));
    EXPECT_EQ((*q)[0].audio_url, "https://p.example/7.mp3");
}

// Queueing an episode that is already queued moves it (never twice); moving
// the last entry to the end keeps every key and writes no outbox change.
TEST_F(Queue, PushingAQueuedEpisodeMovesIt) {
    for (std::int64_t id : {1, 2, 3}) ASSERT_TRUE(db::queue_push_back(db(), id));
    auto before = outbox();
    auto before_keys = keys();
    ASSERT_TRUE(db::queue_push_back(db(), 3));
    EXPECT_EQ(order(), (Ids{1, 2, 3}));
    EXPECT_EQ(positions(), (Ids{0, 1, 3}));
    EXPECT_EQ(keys(), before_keys);
    EXPECT_EQ(outbox(), before);

    ASSERT_TRUE(db::queue_push_front(db(), 3));
    EXPECT_EQ(order(), (Ids{3, 1, 2}));
    EXPECT_EQ(outbox().back().entity_key, "https://p.example/feed\x1fg3");
    EXPECT_EQ(outbox().size(), 3u);  // one row per entry; entry 3 rewritten with its new key
    expect_keys_increase();
}

// Every way into the queue clears the inbox flag.
TEST_F(Queue, QueueingClearsTheInboxFlag) {
    ASSERT_TRUE(db::queue_push_back(db(), 1));
    ASSERT_TRUE(db::queue_push_front(db(), 2));
    ASSERT_TRUE(db::queue_insert_at(db(), 3, 1));
    for (std::int64_t id : {1, 2, 3}) EXPECT_FALSE(in_inbox(id)) << id;
    EXPECT_TRUE(in_inbox(4));
}

// Where a new key would outgrow its limit (thousands of "play next" at one
// place), the queue's keys are spaced out afresh in the same write: the
// insertion goes on, the order is the intended one, every key is short, in
// order and ends in its entry's salt, and each entry whose key changed has
// its change in the outbox.
TEST_F(Queue, TooLongKeySpacesTheQueueOut) {
    const std::string near = std::string(1022, '0');
    struct Case {
        const char* name;
        std::vector<std::string> seeded;  // keys of episodes 1, 3, … in queue order
        std::function<Result<void>(db::Db&)> op;
        Ids want;
    };
    const std::vector<Case> cases = {
        {"push front before a long first key", {near + "1"},
         [](db::Db& d) { return db::queue_push_front(d, 2); }, {2, 1}},
        {"play next between two long keys", {near + "1", near + "2"},
         [](db::Db& d) { return db::queue_insert_at(d, 2, 1); }, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM queue; DELETE FROM sync_outbox; UPDATE episodes SET in_inbox = 1");
        Ids seeded_ids;
        std::vector<const char*> seeded_keys;
        for (std::size_t i = 0; i < c.seeded.size(); ++i) {
            seeded_ids.push_back(static_cast<std::int64_t>(2 * i + 1));
            seeded_keys.push_back(c.seeded[i].c_str());
        }
        seed(seeded_ids, seeded_keys);
        const std::uint64_t salt_seed = sortkey::salt_seed("", number("SELECT next FROM sync_seq"));

        auto r = c.op(db());
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(order(), c.want);
        EXPECT_FALSE(in_inbox(2));
        EXPECT_TRUE(db().autocommit());
        expect_keys_increase();
        const auto got = keys();
        std::vector<OutboxEntry> want_outbox;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_LE(got[i].size(), 5u) << got[i];
            const std::string salted = *sortkey::salted_key_between(std::nullopt, std::nullopt,
                                                                    sortkey::entry_salt(salt_seed, c.want[i]));
            EXPECT_EQ(got[i].substr(got[i].size() - 2), salted.substr(1)) << got[i];
            want_outbox.push_back({"upsert", "https://p.example/feed\x1fg" + std::to_string(c.want[i]), got[i]});
        }
        auto sorted_outbox = outbox();
        std::sort(sorted_outbox.begin(), sorted_outbox.end(),
                  [](const OutboxEntry& a, const OutboxEntry& b) { return a.sort_key < b.sort_key; });
        EXPECT_EQ(sorted_outbox, want_outbox);
    }
}

// Inside an open transaction the operation neither begins nor commits: the
// owner's rollback undoes it all, and a failure leaves the transaction open
// for the owner.
TEST_F(Queue, JoinsAnOpenTransaction) {
    exec("BEGIN");
    ASSERT_TRUE(db::queue_push_back(db(), 1));
    ASSERT_TRUE(db::queue_insert_at(db(), 2, 1));
    EXPECT_FALSE(db().autocommit());
    EXPECT_EQ(order(), (Ids{1, 2}));
    exec("ROLLBACK");
    EXPECT_TRUE(order().empty());
    EXPECT_TRUE(in_inbox(1));
    EXPECT_TRUE(outbox().empty());

    exec("BEGIN");
    EXPECT_FALSE(db::queue_push_back(db(), 99));  // no such episode
    EXPECT_FALSE(db().autocommit());
    exec("ROLLBACK");
}

// Queueing an id without an episode row fails on the foreign key and leaves
// the queue unchanged.
TEST_F(Queue, UnknownEpisodeFails) {
    ASSERT_TRUE(db::queue_push_back(db(), 1));
    EXPECT_FALSE(db::queue_push_back(db(), 99));
    EXPECT_FALSE(db::queue_insert_at(db(), 99, 1));
    EXPECT_EQ(order(), (Ids{1}));
    EXPECT_TRUE(db().autocommit());
}

// Where an insertion lands for each kind of anchor; positions are renumbered.
TEST_F(Queue, InsertAtAnchors) {
    const struct {
        std::int64_t episode;
        std::optional<std::int64_t> anchor;
        Ids want;
    } cases[] = {
        {4, 1, {1, 4, 2, 3}},             // behind the head
        {4, 3, {1, 2, 3, 4}},             // behind the last
        {4, std::nullopt, {4, 1, 2, 3}},  // no anchor: front
        {4, 7, {4, 1, 2, 3}},             // anchor not queued: front
        {2, 2, {2, 1, 3}},                // anchor is the episode: front
        {3, 1, {1, 3, 2}},                // already queued: moved, not doubled
    };
    for (const auto& c : cases) {
        exec("DELETE FROM queue");
        for (std::int64_t id : {1, 2, 3}) ASSERT_TRUE(db::queue_push_back(db(), id));
        ASSERT_TRUE(db::queue_insert_at(db(), c.episode, c.anchor));
        EXPECT_EQ(order(), c.want);
        Ids renumbered;
        for (std::size_t i = 0; i < c.want.size(); ++i) renumbered.push_back(static_cast<std::int64_t>(i));
        EXPECT_EQ(positions(), renumbered);
        expect_keys_increase();
    }
}

// A removal writes one delete change; removing what is not queued writes none.
TEST_F(Queue, RemoveWritesADeleteChange) {
    ASSERT_TRUE(db::queue_push_back(db(), 1));
    ASSERT_TRUE(db::queue_remove(db(), 1));
    ASSERT_TRUE(db::queue_remove(db(), 2));
    EXPECT_EQ(outbox(), (std::vector<OutboxEntry>{{"delete", "https://p.example/feed\x1fg1", ""}}));
    EXPECT_TRUE(order().empty());
}

// Moves: named ids first in the given order, the rest behind in their present
// order, unknown ids dropped; only the moved entry gets a new key.
TEST_F(Queue, MovePositions) {
    for (std::int64_t id : {1, 2, 3, 4}) ASSERT_TRUE(db::queue_push_back(db(), id));
    exec("DELETE FROM sync_outbox");
    ASSERT_TRUE(db::queue_move_positions(db(), {3, 99, 1}));
    EXPECT_EQ(order(), (Ids{3, 1, 2, 4}));
    EXPECT_EQ(positions(), (Ids{0, 1, 2, 3}));
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].entity_key, "https://p.example/feed\x1fg3");
    expect_keys_increase();
}

// The order of pulled keys: keyed entries by key, unkeyed last, ties by id.
TEST_F(Queue, IdsBySortKey) {
    seed({4, 2, 3, 1, 5}, {"k", nullptr, "V", "V", nullptr});
    EXPECT_EQ(*db::queue_ids_by_sort_key(db()), (Ids{1, 3, 4, 2, 5}));
}

// While pulled changes are applied, keys are still assigned but no outbox row is written.
TEST_F(Queue, NoOutboxWhileNotRecording) {
    db().record_changes = false;
    ASSERT_TRUE(db::queue_push_back(db(), 1));
    ASSERT_TRUE(db::queue_push_back(db(), 2));
    ASSERT_TRUE(db::queue_remove(db(), 1));
    db().record_changes = true;
    EXPECT_EQ(keys().size(), 1u);
    EXPECT_NE(keys()[0], "NULL");
    EXPECT_TRUE(outbox().empty());
}

}  // namespace
