#include "core/db/db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::TempDir;

namespace {

db::Db open_db(const TempDir& dir) {
    auto db = db::Db::open_file(dir / "t.db");
    EXPECT_TRUE(db.has_value());
    return std::move(*db);
}

// A cached statement handed out while still in use would have its bindings and
// cursor trampled by the second user.
TEST(DbTest, StatementInUseIsNeverHandedOutTwice) {
    TempDir dir;
    auto db = open_db(dir);
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1),(2),(3);"));
    constexpr const char* sql = "SELECT x FROM t WHERE x >= ?1 ORDER BY x";
    auto a = db.prepare(sql);
    ASSERT_TRUE(a);
    a->bind(1, 2);
    ASSERT_TRUE(*a->step());
    auto b = db.prepare(sql);
    ASSERT_TRUE(b);
    EXPECT_NE(a->raw(), b->raw());
    b->bind(1, 1);
    ASSERT_TRUE(*b->step());
    EXPECT_EQ(b->column_int64(0), 1);
    EXPECT_EQ(a->column_int64(0), 2);
}

// Strict reads: NULL in a required column and a REAL where an integer is
// expected both fail instead of turning into 0.
TEST(DbTest, StrictReadsRefuseNullAndWrongType) {
    TempDir dir;
    auto db = open_db(dir);
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t(a, b, c); INSERT INTO t VALUES (NULL, 1.5, 7);"));
    auto s = db.prepare("SELECT a, b, c FROM t");
    ASSERT_TRUE(s && *s->step());
    EXPECT_FALSE(s->get_i64("a"));
    EXPECT_FALSE(s->get_i64("b"));
    EXPECT_EQ(*s->get_i64("c"), 7);
    EXPECT_EQ(*s->get_f64("c"), 7.0);  // an INTEGER stored where a number is wanted reads as one
    EXPECT_FALSE(s->get_opt_i64("a")->has_value());
    EXPECT_FALSE(s->get_text("missing"));
}

// Text reads refuse bytes that are not strict UTF-8 wherever they sit: in
// the first bytes, after a long ASCII run (read eight bytes at a time), or
// cut off at the end.
TEST(DbTest, TextReadsRefuseInvalidUtf8AnywhereInTheText) {
    TempDir dir;
    auto db = open_db(dir);
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t(x TEXT)"));
    const std::string run(37, 'a');
    struct Case {
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {run, true},
        {run + "\xC3\xA4" + run + "\xE2\x82\xAC" + run + "\xF0\x9F\x8E\xA7", true},
        {"\xFF" + run, false},
        {run + "\xC0\xAF" + run, false},           // overlong "/"
        {run + "\xED\xA0\x80", false},            // a surrogate
        {run + run + "\x80" + run, false},          // a stray continuation byte
        {run + "\xE2\x82", false},                 // cut off
    };
    for (const auto& c : cases) {
        auto put = db.prepare("INSERT INTO t VALUES (?1)");
        ASSERT_TRUE(put);
        put->bind(1, c.text);
        ASSERT_TRUE(put->run());
        auto get = db.prepare("SELECT x FROM t WHERE rowid = last_insert_rowid()");
        ASSERT_TRUE(get && *get->step());
        const auto read = get->get_text(0);
        EXPECT_EQ(read.has_value(), c.valid) << c.text.size();
        if (read) {
            EXPECT_EQ(*read, c.text);
        }
    }
}

// With the checkpoints moved to their own thread, a log that grows past the
// limit still reaches the database file, and closing removes the log.
TEST(DbTest, BackgroundCheckpointsCopyTheLogIntoTheDatabaseFile) {
    TempDir dir;
    const auto file = dir / "t.db";
    {
        auto db = open_db(dir);
        EXPECT_FALSE(db.checkpoint_in_background(2));  // not in WAL mode yet
        ASSERT_TRUE(db.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(x TEXT);"));
        ASSERT_TRUE(db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
        ASSERT_TRUE(db.checkpoint_in_background(2));
        const auto before = std::filesystem::file_size(file);
        for (int i = 0; i < 20; ++i) {
            auto put = db.prepare("INSERT INTO t VALUES (?1)");
            ASSERT_TRUE(put);
            put->bind(1, std::string(2000, static_cast<char>('a' + i)));
            ASSERT_TRUE(put->run());
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::filesystem::file_size(file) <= before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GT(std::filesystem::file_size(file), before);
        auto count = db.prepare("SELECT COUNT(*) FROM t");
        ASSERT_TRUE(count && *count->step());
        EXPECT_EQ(count->column_int64(0), 20);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "t.db-wal"));
}

// Name lookups remember the order a mapper asks in; a different order, a
// repeated name or an unknown name must still find the right column.
TEST(DbTest, ColumnLookupsInAnyOrderFindTheirColumn) {
    TempDir dir;
    auto db = open_db(dir);
    auto s = db.prepare("SELECT 10 AS a, 11 AS b, 12 AS c, 13 AS d");
    ASSERT_TRUE(s && *s->step());
    const std::vector<std::vector<std::string>> sequences = {
        {"a", "b", "c", "d"}, {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, {"b", "b", "a"}, {"c"}, {"a", "d"}};
    for (const auto& sequence : sequences) {
        for (const auto& name : sequence) EXPECT_EQ(*s->get_i64(name), 10 + (name[0] - 'a')) << name;
        EXPECT_FALSE(s->column_index("e"));
    }
}

// A nested operation must join the caller's transaction, so that the caller's
// rollback also undoes what the inner operation wrote.
TEST(DbTest, TransactionJoinsOpenTransaction) {
    TempDir dir;
    auto db = open_db(dir);
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t(x INTEGER);"));
    {
        auto outer = db::Transaction::begin(db);
        ASSERT_TRUE(outer && outer->owns());
        {
            auto inner = db::Transaction::begin(db);
            ASSERT_TRUE(inner);
            EXPECT_FALSE(inner->owns());
            ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (1)"));
            ASSERT_TRUE(inner->commit());
        }
        EXPECT_FALSE(db.autocommit());
        // outer dropped without commit: rolled back
    }
    auto s = db.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(s && *s->step());
    EXPECT_EQ(s->column_int64(0), 0);
}

TEST(DbTest, SavepointRollsBackOnlyItsOwnWrites) {
    TempDir dir;
    auto db = open_db(dir);
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t(x INTEGER);"));
    auto tx = db::Transaction::begin(db);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (1)"));
    {
        auto sp = db::Savepoint::begin(db, "change");
        ASSERT_TRUE(sp);
        ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (2)"));
    }
    ASSERT_TRUE(tx->commit());
    auto s = db.prepare("SELECT group_concat(x) FROM t");
    ASSERT_TRUE(s && *s->step());
    EXPECT_EQ(s->column_text(0), "1");
}


// Catches a transaction that reads first and writes later failing at once
// because a second connection to the file (the feed storer's) committed in
// between: the transaction takes the write lock at its start, and the other
// connection's write waits for its commit instead.
TEST(DbTest, TransactionHoldsTheWriteLockAgainstASecondConnection) {
    TempDir dir;
    auto window = open_db(dir);
    ASSERT_TRUE(window.execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(x INTEGER);"));
    auto other = open_db(dir);
    auto tx = db::Transaction::begin(window);
    ASSERT_TRUE(tx && tx->owns());
    {
        auto read = window.prepare_uncached("SELECT count(*) FROM t");
        ASSERT_TRUE(read && *read->step());
        EXPECT_EQ(read->column_int64(0), 0);
    }
    Result<void> other_wrote;
    std::thread writer([&] { other_wrote = other.execute_batch("INSERT INTO t VALUES (2)"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto wrote = window.execute_batch("INSERT INTO t VALUES (1)");
    EXPECT_TRUE(wrote) << (wrote ? "" : wrote.error().text);
    EXPECT_TRUE(tx->commit());
    writer.join();
    EXPECT_TRUE(other_wrote) << (other_wrote ? "" : other_wrote.error().text);
    auto s = window.prepare("SELECT group_concat(x) FROM t");
    ASSERT_TRUE(s && *s->step());
    EXPECT_EQ(s->column_text(0), "1,2");
}

}  // namespace
