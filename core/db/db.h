#pragma once
// The database layer's handle: one SQLite connection (used by one thread
// only), its cache of prepared statements and the flag that says whether local
// writes record outbox rows. Everything that runs SQL goes through here, with
// every value bound, never spliced into the text.

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tidelark::db {

// Turns the connection's last error into the library error (kind Database).
Error sqlite_error(sqlite3* conn, int code);

class StatementCache;

// A prepared statement. Obtained from `Db::prepare`; when it came from the
// cache it goes back there (reset, bindings cleared) when destroyed.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are 1-based, as in SQLite.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullopt_t);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        if (value) return bind(index, *value);
        return bind(index, std::nullopt);
    }
    // Binds each argument in order, starting at parameter 1.
    template <class... Args>
    Statement& bind_all(const Args&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Runs one step: true when a row is ready, false when done.
    // A bind failure recorded earlier is reported here.
    Result<bool> step();
    // Steps until done, for statements that return no rows.
    Result<void> run();
    Result<void> reset();

    // Column access of the current row. Index lookups by name fail with a
    // Database error naming the column.
    int column_count() const;
    std::optional<int> column_index(std::string_view name) const;
    int column_type(int index) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    bool is_null(int index) const;
    std::int64_t column_int64(int index) const;
    double column_double(int index) const;
    std::string column_text(int index) const;
    std::string_view column_text_view(int index) const;  // valid until the next step
    std::string column_name(int index) const;

    // Strict, name-based reads: NULL in a required column or a stored type that
    // does not fit is an error (kind Database) naming the column.
    Result<std::int64_t> get_i64(std::string_view name) const;
    Result<std::optional<std::int64_t>> get_opt_i64(std::string_view name) const;
    Result<double> get_f64(std::string_view name) const;  // INTEGER is accepted too
    Result<std::optional<double>> get_opt_f64(std::string_view name) const;
    Result<bool> get_bool(std::string_view name) const;  // INTEGER 0/1 (any non-zero is true)
    Result<std::optional<bool>> get_opt_bool(std::string_view name) const;
    Result<std::string> get_text(std::string_view name) const;  // TEXT that is valid UTF-8
    Result<std::optional<std::string>> get_opt_text(std::string_view name) const;

    // The same strict reads by 0-based column position, for the small
    // statements whose rows are read in select order.
    Result<std::int64_t> get_i64(int index) const;
    Result<std::optional<std::int64_t>> get_opt_i64(int index) const;
    Result<double> get_f64(int index) const;
    Result<std::optional<double>> get_opt_f64(int index) const;
    Result<bool> get_bool(int index) const;
    Result<std::optional<bool>> get_opt_bool(int index) const;
    Result<std::string> get_text(int index) const;
    Result<std::optional<std::string>> get_opt_text(int index) const;

    sqlite3_stmt* raw() const { return stmt_; }
    const std::string& sql() const { return sql_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    friend class Db;
    friend class StatementCache;
    Statement(sqlite3_stmt* stmt, std::string sql, StatementCache* owner);
    Result<int> require_column(std::string_view name) const;
    void note_bind(int rc);
    void release();

    sqlite3_stmt* stmt_ = nullptr;
    std::string sql_;
    StatementCache* owner_ = nullptr;
    int bind_error_ = 0;  // SQLite code of the first failed bind, 0 when none
    // Result column names sorted, with their positions; built on the first
    // lookup by name, so that mapping many rows does not search names per field.
    mutable std::vector<std::pair<std::string, int>> names_;
    // Positions in names_ in the order a row mapper asked for them, and where
    // the next lookup is expected; lets a mapper's fixed sequence skip the search.
    mutable std::vector<std::size_t> lookup_order_;
    mutable std::size_t lookup_cursor_ = 0;
};

struct DbOptions {
    std::size_t statement_cache_size = 16;
    int busy_timeout_ms = 5000;
};

class Db {
public:
    // Opens (creating when missing) the SQLite file: read-write, URI names
    // accepted, no SQLite mutex. Runs no pragma and no migration.
    static Result<Db> open_file(const std::filesystem::path& path, DbOptions options = {});

    Db(Db&&) noexcept;
    Db& operator=(Db&&) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // A statement from the cache of at most `statement_cache_size` entries,
    // keyed by text. A statement still in use is never handed out twice: a
    // second user gets a fresh one.
    Result<Statement> prepare(std::string_view sql);
    // A statement that bypasses the cache (for one-off use).
    Result<Statement> prepare_uncached(std::string_view sql);
    // Runs one or more statements without parameters.
    Result<void> execute_batch(const char* sql);
    Result<void> execute_batch(const std::string& sql) { return execute_batch(sql.c_str()); }

    // Moves this connection's WAL checkpoints to a thread with a connection
    // of its own: a commit that makes the WAL reach `pages` pages wakes the
    // thread, which copies the log into the database (a passive checkpoint:
    // it never waits for or blocks a writer), instead of the commit doing
    // that work itself. Commits keep their own syncs; only the copying and
    // the sync of the database file leave the connection's thread. Returns
    // false, leaving the automatic checkpoints as they are, for a database
    // not in WAL mode or when the thread cannot start. The thread ends
    // before the connection closes (which then checkpoints as always).
    bool checkpoint_in_background(int pages = 1000);

    bool autocommit() const;
    std::int64_t last_insert_rowid() const;
    int changes() const;
    sqlite3* handle() const;

    // While false, local writes record no outbox row and build no payload
    // (pulled and deferred changes are being applied).
    bool record_changes = true;

private:
    Db() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A transaction that begins only when the connection is in autocommit mode
// and otherwise joins the open one. Rolled back on destruction unless
// committed; a joined transaction is left to its owner. It begins IMMEDIATE,
// taking the write lock at once: with a second connection writing to the
// same file, a transaction that read first and then wanted to write would
// fail at once (SQLite cannot wait there without risking a deadlock); one
// that asks for the lock at its start waits for it (the busy timeout).
class Transaction {
public:
    static Result<Transaction> begin(Db& db);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();
    bool owns() const { return owns_; }

private:
    Transaction(Db* db, bool owns) : db_(db), owns_(owns) {}
    Db* db_ = nullptr;
    bool owns_ = false;
    bool done_ = false;
};

// A named SAVEPOINT, released on `release()` and rolled back (then released)
// on destruction otherwise. Works inside or outside a transaction.
class Savepoint {
public:
    static Result<Savepoint> begin(Db& db, std::string name);
    Savepoint(Savepoint&& other) noexcept;
    Savepoint& operator=(Savepoint&&) = delete;
    Savepoint(const Savepoint&) = delete;
    ~Savepoint();

    Result<void> release();

private:
    Savepoint(Db* db, std::string name) : db_(db), name_(std::move(name)) {}
    Db* db_ = nullptr;
    std::string name_;
    bool done_ = false;
};

// Ids as a JSON array ("[1,2,3]"): a list bound as one value, read in SQL
// with "IN (SELECT value FROM json_each(?))".
std::string json_id_array(const std::vector<std::int64_t>& ids);

}  // namespace tidelark::db
