/*
 * Wraps a SQLite connection and its statements so that failures come back as Result values and
 * resources end with their owners. Db::prepare takes an idle statement from the cache or compiles
 * one; the Statement is bound, stepped and read, and its release puts it back, while
 * prepare_uncached yields one that is finalized instead. Reads check the stored type rather than
 * let SQLite convert it. Transaction and Savepoint undo their work on destruction unless it was
 * committed or released. In WAL mode a background thread with its own connection can take over the
 * checkpoints.
 */
#include "core/db/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <fmt/format.h>

namespace tidelark::db {

// Call this before anything else runs on the connection, because the message belongs to its most
// recent call. A null conn, as after a failed open, gets the generic text for the code.
Error sqlite_error(sqlite3* conn, int code) {
    const char* msg = conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(code);
    // sqlite3_errmsg reports the most recent failure; when that is not the one
    // at hand (e.g. a misuse code), fall back to the generic text of the code.
    if (conn != nullptr && (sqlite3_errcode(conn) & 0xff) != (code & 0xff)) msg = sqlite3_errstr(code);
    return Error::database(msg != nullptr ? msg : "unbekannter SQLite-Fehler", code);
}

// Keeps up to `capacity` idle prepared statements keyed by their text. A
// statement is taken out while in use and put back on release, so it can never
// be handed to two users at once.
class StatementCache {
public:
    StatementCache(sqlite3* conn, std::size_t capacity) : conn_(conn), capacity_(capacity) {}
    ~StatementCache() { clear(); }

    // Removes the entry it returns. While a text is in use a second request for it finds nothing,
    // so prepare compiles another statement, and later both may sit idle under the same text.
    sqlite3_stmt* take(std::string_view sql) {
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (it->first == sql) {
                sqlite3_stmt* s = it->second;
                idle_.erase(it);
                return s;
            }
        }
        return nullptr;
    }

    void give_back(std::string sql, sqlite3_stmt* stmt) {
        // The reset ends the statement's read, which could otherwise hold a snapshot open while
        // idle; clearing the bindings keeps the next user from inheriting old values in parameters
        // it does not bind.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // With nothing to keep it in, the statement ends here; after close() nothing may be put
        // back, as no one would finalize it before the connection goes.
        if (capacity_ == 0 || closed_) {
            sqlite3_finalize(stmt);
            return;
        }
        idle_.emplace_front(std::move(sql), stmt);
        // Drops the least recently used from the back. With capacity 2 and idle B, A, giving back
        // C makes C, B, A, and A is finalized.
        while (idle_.size() > capacity_) {
            sqlite3_finalize(idle_.back().second);
            idle_.pop_back();
        }
    }

    void clear() {
        for (auto& [sql, s] : idle_) sqlite3_finalize(s);
        idle_.clear();
    }

    void close() {
        clear();
        closed_ = true;
    }

    sqlite3* conn() const { return conn_; }

private:
    sqlite3* conn_;
    std::size_t capacity_;
    bool closed_ = false;
    // Holds idle statements only; those handed out belong to their Statement until release.
    std::list<std::pair<std::string, sqlite3_stmt*>> idle_;  // most recently used first
};

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, std::string sql, StatementCache* owner)
    : stmt_(stmt), sql_(std::move(sql)), owner_(owner) {}

// The source loses stmt_ and owner_, so only one of the two objects gives the statement back or
// finalizes it.
Statement::Statement(Statement&& other) noexcept
    : stmt_(other.stmt_),
      sql_(std::move(other.sql_)),
      owner_(other.owner_),
      bind_error_(other.bind_error_),
      names_(std::move(other.names_)),
      lookup_order_(std::move(other.lookup_order_)),
      lookup_cursor_(other.lookup_cursor_) {
    other.stmt_ = nullptr;
    other.owner_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far must go back before its pointer is overwritten, or it would
        // leak.
        release();
        stmt_ = other.stmt_;
        sql_ = std::move(other.sql_);
        owner_ = other.owner_;
        bind_error_ = other.bind_error_;
        names_ = std::move(other.names_);
        lookup_order_ = std::move(other.lookup_order_);
        lookup_cursor_ = other.lookup_cursor_;
        other.stmt_ = nullptr;
        other.owner_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { release(); }

// A null stmt_ marks a moved-from or already released object, which makes a second call harmless.
// The text moves along as the key under which the cache files the statement.
void Statement::release() {
    if (stmt_ == nullptr) return;
    if (owner_ != nullptr) {
        owner_->give_back(std::move(sql_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    owner_ = nullptr;
}

// Keeps the first failure only, so that binds can be chained without checks. A wrong index, for
// example, surfaces in the next step() instead of running the statement with a parameter left
// NULL.
void Statement::note_bind(int rc) {
    if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    note_bind(sqlite3_bind_double(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may be gone by
    // the time of the step. The explicit size also lets the view lack a terminating NUL.
    note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

// True means a row is ready to be read, false that the statement has finished. Text views of the
// previous row are no longer valid after the call.
Result<bool> Statement::step() {
    sqlite3* conn = sqlite3_db_handle(stmt_);
    if (bind_error_ != 0) return fail(sqlite_error(conn, bind_error_));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is taken before the reset, so that its message comes from the failed step. The
    // reset then ends the statement's hold on the database.
    Error e = sqlite_error(conn, rc);
    sqlite3_reset(stmt_);
    return fail(std::move(e));
}

Result<void> Statement::run() {
    // Steps to the end and drops any rows, so a statement that also returns rows still completes.
    for (;;) {
        auto r = step();
        if (!r) return fail(r.error());
        if (!*r) break;
    }
    return {};
}

Result<void> Statement::reset() {
    int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) return fail(sqlite_error(sqlite3_db_handle(stmt_), rc));
    return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::optional<int> Statement::column_index(std::string_view name) const {
    int n = sqlite3_column_count(stmt_);
    // The sorted name index is built on the first lookup by name and reused for later rows. The
    // names are copied, so they do not depend on SQLite's own buffers.
    if (names_.size() != static_cast<std::size_t>(n)) {
        names_.clear();
        lookup_order_.clear();
        lookup_cursor_ = 0;
        for (int i = 0; i < n; ++i) {
            const char* c = sqlite3_column_name(stmt_, i);
            names_.emplace_back(c != nullptr ? c : "", i);
        }
        // Stable: of two columns with one name, the first one wins.
        std::stable_sort(names_.begin(), names_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // Row mappers ask for the same names in the same order on every row: the
    // name that followed the previous one is tried first, with one compare.
    if (!lookup_order_.empty()) {
        // Reading id, title on row one records both positions and leaves the cursor at 2. On row
        // two the cursor has passed the end, so it wraps to 0 and finds id with one compare, then
        // title at 1.
        std::size_t at = lookup_cursor_ < lookup_order_.size() ? lookup_cursor_ : 0;
        const auto& entry = names_[lookup_order_[at]];
        if (entry.first == name) {
            lookup_cursor_ = at + 1;
            return entry.second;
        }
    }
    auto it = std::lower_bound(names_.begin(), names_.end(), name,
                               [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (it == names_.end() || it->first != name) return std::nullopt;
    // Learns only while the cursor stands at the end of the recorded order, so a stray lookup in
    // the middle does not disturb it. The bound of twice the column count stops growth when names
    // come in an order that never repeats.
    if (lookup_cursor_ == lookup_order_.size() && lookup_order_.size() < names_.size() * 2) {
        lookup_order_.push_back(static_cast<std::size_t>(it - names_.begin()));
        lookup_cursor_ = lookup_order_.size();
    }
    return it->second;
}

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }
bool Statement::is_null(int index) const { return column_type(index) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string_view Statement::column_text_view(int index) const {
    // The text is fetched before its length: the first call may convert the value to UTF-8, and
    // only then does the byte count match the pointer. The view lasts until the next step, reset
    // or conversion of this column.
    const unsigned char* p = sqlite3_column_text(stmt_, index);
    int n = sqlite3_column_bytes(stmt_, index);
    if (p == nullptr) return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::string Statement::column_text(int index) const { return std::string(column_text_view(index)); }

std::string Statement::column_name(int index) const {
    const char* c = sqlite3_column_name(stmt_, index);
    return c != nullptr ? c : "";
}

// Turns an absent column into an error that names it, so a query and its row mapper that have
// drifted apart are noticed.
Result<int> Statement::require_column(std::string_view name) const {
    auto i = column_index(name);
    if (!i) return fail(Error::database(fmt::format("Spalte {} fehlt in der Abfrage", name)));
    return *i;
}

namespace {
const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}
Error type_error(std::string_view column, int stored, std::string_view wanted) {
    return Error::database(
        fmt::format("Spalte {}: gespeicherter Typ {} passt nicht zu {}", column, type_name(stored), wanted));
}
Error no_such_column(int index) {
    return Error::database(fmt::format("Spalte {} fehlt in der Abfrage", index));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Long texts (descriptions) are mostly ASCII: eight bytes at a time
        // while none has its top bit set.
        while (n - i >= 8) {
            // memcpy reads the eight bytes without any demand on alignment. The mask picks the top
            // bit of each byte, so zero means all eight are ASCII, whatever the byte order.
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        // Bounds for the second byte, the only one whose range depends on the lead byte.
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // E0 80 80 would be a three-byte spelling of U+0000; a second byte from A0 up leaves
            // only code points that need three bytes.
            if (c == 0xE0) lo = 0xA0;
            // ED A0 80 would be U+D800, the first surrogate, so the second byte ends at 9F.
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            // The limits fit the ends of the four-byte range: F0 90 80 80 is U+10000 and F4 8F BF
            // BF is U+10FFFF.
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            // Reached by a continuation byte with no lead before it, and by C0, C1 and F5 to FF.
            return false;
        }
        // Checked before the following bytes are read, so a sequence cut off at the end of the
        // text is refused rather than read past.
        if (n - i < static_cast<std::size_t>(len)) return false;
        auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 < lo || c1 > hi) return false;
        for (int k = 2; k < len; ++k) {
            auto ck = static_cast<unsigned char>(s[i + k]);
            if (ck < 0x80 || ck > 0xBF) return false;
        }
        i += static_cast<std::size_t>(len);
    }
    return true;
}
}  // namespace

// Needs a current row. Index and type are checked before the read, because SQLite converts
// silently: the text 'abc' read as an integer would be 0.
Result<std::optional<std::int64_t>> Statement::get_opt_i64(int index) const {
    if (index < 0 || index >= column_count()) return fail(no_such_column(index));
    int t = column_type(index);
    if (t == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (t != SQLITE_INTEGER) return fail(type_error(column_name(index), t, "INTEGER"));
    return std::optional<std::int64_t>{column_int64(index)};
}

Result<std::int64_t> Statement::get_i64(int index) const {
    auto v = get_opt_i64(index);
    if (!v) return fail(v.error());
    // Here NULL is a type error, while the optional form returns it as an empty value; the other
    // required reads follow the same pattern.
    if (!*v) return fail(type_error(column_name(index), SQLITE_NULL, "INTEGER"));
    return **v;
}

Result<std::optional<double>> Statement::get_opt_f64(int index) const {
    if (index < 0 || index >= column_count()) return fail(no_such_column(index));
    int t = column_type(index);
    if (t == SQLITE_NULL) return std::optional<double>{};
    // Whole numbers are accepted, as a column without REAL affinity may hold 3 for 3.0. Beyond
    // 2^53 the conversion can round.
    if (t == SQLITE_INTEGER) return std::optional<double>{static_cast<double>(column_int64(index))};
    if (t != SQLITE_FLOAT) return fail(type_error(column_name(index), t, "REAL"));
    return std::optional<double>{column_double(index)};
}

Result<double> Statement::get_f64(int index) const {
    auto v = get_opt_f64(index);
    if (!v) return fail(v.error());
    if (!*v) return fail(type_error(column_name(index), SQLITE_NULL, "REAL"));
    return **v;
}

Result<std::optional<bool>> Statement::get_opt_bool(int index) const {
    auto v = get_opt_i64(index);
    if (!v) return fail(v.error());
    if (!*v) return std::optional<bool>{};
    // Anything but 0 is true, so 2 and -1 are too; a value stored as text or REAL fails in
    // get_opt_i64.
    return std::optional<bool>{**v != 0};
}

Result<bool> Statement::get_bool(int index) const {
    auto v = get_i64(index);
    if (!v) return fail(v.error());
    return *v != 0;
}

Result<std::optional<std::string>> Statement::get_opt_text(int index) const {
    if (index < 0 || index >= column_count()) return fail(no_such_column(index));
    int t = column_type(index);
    if (t == SQLITE_NULL) return std::optional<std::string>{};
    // A BLOB is refused even when its bytes would be valid text.
    if (t != SQLITE_TEXT) return fail(type_error(column_name(index), t, "TEXT"));
    std::string_view v = column_text_view(index);
    // SQLite stores text bytes without checking them, so this is where callers are assured of
    // valid UTF-8.
    if (!valid_utf8(v)) {
        return fail(Error::database(fmt::format("Spalte {}: Text ist kein gültiges UTF-8", column_name(index))));
    }
    return std::optional<std::string>{std::string(v)};
}

Result<std::string> Statement::get_text(int index) const {
    auto v = get_opt_text(index);
    if (!v) return fail(v.error());
    if (!*v) return fail(type_error(column_name(index), SQLITE_NULL, "TEXT"));
    // Moves the string out of the local optional to spare a copy.
    return std::move(**v);
}

// The name-based reads find the column, then read it by position.
Result<std::int64_t> Statement::get_i64(std::string_view name) const {
    auto i = require_column(name);
    if (!i) return fail(i.error());
    return get_i64(*i);
}
// Optional refers to the value, not the column: a name that the query does not return is an error
// here as well.
Result<std::optional<std::int64_t>> Statement::get_opt_i64(std::string_view name) const {
    auto i = require_column(name);
    if (!i) return fail(i.error());
    return get_opt_i64(*i);
}
Result<double> Statement::get_f64(std::string_view name) const {
    auto i = require_column(name);
    if (!i) return fail(i.error());
    return get_f64(*i);
}
Result<std::optional<double>> Statement::get_opt_f64(std::string_view name) const {
    auto i = require_column(name);
    if (!i) return fail(i.error());
    return get_opt_f64(*i);
}
Result<bool> Statement::get_bool(std::string_view name) const {
    auto i = require_column(name);
    if (!i) return fail(i.error());
    return get_bool(*i);
}
Result<std::optional<bool>> Statement::get_opt_bool(std::string_view name) const {
    auto i = require_column(name);
    if (!i) return fail(i.error());
    return get_opt_bool(*i);
}
Result<std::string> Statement::get_text(std::string_view name) const {
    auto i = require_column(name);
    if (!i) return fail(i.error());
    return get_text(*i);
}
Result<std::optional<std::string>> Statement::get_opt_text(std::string_view name) const {
    auto i = require_column(name);
    if (!i) return fail(i.error());
    return get_opt_text(*i);
}

// ---- Db ----

namespace {

// The thread of checkpoint_in_background, with its connection. SQLite calls
// the WAL hook on the writing thread after each commit; the hook only sets
// a flag and wakes the thread.
class BackgroundCheckpointer {
public:
    // Owns the connection once construction succeeds. If the thread cannot start, the exception
    // leaves before the destructor could ever run, and the caller still has to close it.
    BackgroundCheckpointer(sqlite3* own, int pages) : own_(own), pages_(pages) {
        thread_ = std::thread([this] { run(); });
    }
    BackgroundCheckpointer(const BackgroundCheckpointer&) = delete;
    BackgroundCheckpointer& operator=(const BackgroundCheckpointer&) = delete;
    // The thread is joined before its connection closes, so a checkpoint under way is waited for,
    // not cut off. Setting stop_ under the mutex keeps the wake-up from slipping between the
    // thread's test and its wait.
    ~BackgroundCheckpointer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        sqlite3_close_v2(own_);
    }

    static int on_commit(void* self, sqlite3*, const char*, int pages_in_log) {
        auto* checkpointer = static_cast<BackgroundCheckpointer*>(self);
        // With pages_ at 1000, a commit that leaves 999 pages in the log does nothing and one that
        // leaves 1000 wakes the thread.
        if (pages_in_log >= checkpointer->pages_) {
            {
                std::lock_guard lock(checkpointer->mutex_);
                checkpointer->due_ = true;
            }
            checkpointer->wake_.notify_one();
        }
        // Any other code would be reported as an error of the statement that has just committed.
        return SQLITE_OK;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The flags are tested before sleeping, so a request made during a checkpoint is not
            // lost. Several requests merge into one round.
            wake_.wait(lock, [this] { return due_ || stop_; });
            if (stop_) return;
            // Cleared before the checkpoint starts: a commit during it sets the flag again and
            // gets a further round.
            due_ = false;
            // Unlocked for the slow part, since the hook takes this mutex on the writing thread
            // and commits would otherwise wait for the checkpoint.
            lock.unlock();
            // A failure (busy, I/O) leaves the log as it is; the next commit
            // that finds it long asks again.
            sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
    }

    sqlite3* own_;
    // Never changes after construction, so the hook may read it without the mutex.
    const int pages_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Both flags are shared between threads and are touched only under mutex_.
    bool due_ = false;
    bool stop_ = false;
    // Started in the constructor body, when the mutex, condition and flags it uses already exist.
    std::thread thread_;
};

}  // namespace

struct Db::Impl {
    sqlite3* conn = nullptr;
    std::unique_ptr<StatementCache> cache;
    std::unique_ptr<BackgroundCheckpointer> checkpointer;
    ~Impl() {
        // The thread and its connection end first, so that closing the last
        // connection still checkpoints and removes the log.
        if (conn != nullptr && checkpointer) sqlite3_wal_hook(conn, nullptr, nullptr);
        // The hook holds a bare pointer to this object, which is why it is taken off the
        // connection first.
        checkpointer.reset();
        // Idle statements are finalized before the connection closes; with one left over,
        // sqlite3_close_v2 would only postpone the close.
        if (cache) cache->close();
        if (conn != nullptr) sqlite3_close_v2(conn);
    }
};

// Returns false, with the automatic checkpoints still in place, when any condition fails: the hook
// is replaced only as the last step. A second call on the same Db is refused too.
bool Db::checkpoint_in_background(int pages) {
    if (!impl_ || impl_->conn == nullptr || impl_->checkpointer || pages <= 0) return false;
    sqlite3* conn = impl_->conn;
    {
        // The mode is asked of the database itself, since checkpoints mean nothing outside WAL.
        // The block finalizes the query before the rest goes on.
        auto mode = prepare_uncached("PRAGMA journal_mode");
        if (!mode) return false;
        auto row = mode->step();
        if (!row || !*row || mode->column_text(0) != "wal") return false;
    }
    // In-memory and temporary databases have no file name, so a second connection could not reach
    // the same data.
    const char* file = sqlite3_db_filename(conn, "main");
    if (file == nullptr || *file == '\0') return false;
    sqlite3* own = nullptr;
    // A connection opens the log only with its first read; before that a
    // checkpoint through it does nothing.
    if (sqlite3_open_v2(file, &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_exec(own, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails, and it has to be closed;
        // null is accepted.
        sqlite3_close_v2(own);
        return false;
    }
    try {
        impl_->checkpointer = std::make_unique<BackgroundCheckpointer>(own, pages);
    } catch (const std::system_error&) {
        // No object was created to take ownership, so the connection is closed here.
        sqlite3_close_v2(own);
        return false;
    }
    // Replaces the automatic checkpoints, which are a WAL hook of their own.
    sqlite3_wal_hook(conn, &BackgroundCheckpointer::on_commit, impl_->checkpointer.get());
    return true;
}

// Moving passes on the pointer to Impl, so the cache that statements refer to and the checkpointer
// that the hook refers to keep their addresses. Transaction and Savepoint hold a pointer to the Db
// itself, which therefore must not be moved while one is active.
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

Result<Db> Db::open_file(const std::filesystem::path& path, DbOptions options) {
    const std::string& native = path.native();
    // c_str() would end at the NUL, and a path "a\0b" would quietly open or create "a".
    if (native.find('\0') != std::string::npos) {
        return fail(Error::database("Datenbankpfad enthält ein NUL-Zeichen", SQLITE_CANTOPEN));
    }
    sqlite3* conn = nullptr;
    // SQLITE_OPEN_URI lets a name that begins with "file:" carry parameters. SQLITE_OPEN_NOMUTEX
    // leaves out SQLite's own locking, so a connection must not be used by two threads at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(native.c_str(), &conn, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The error is built while the connection is still open, because its message is stored
        // there.
        Error e = sqlite_error(conn, rc);
        sqlite3_close_v2(conn);
        return fail(std::move(e));
    }
    // Failures then carry the detailed code, such as 2067 for a UNIQUE violation; its low byte,
    // 19, is the general constraint code that sqlite_error compares.
    sqlite3_extended_result_codes(conn, 1);
    // A locked database is retried for up to this long before a statement fails as busy.
    sqlite3_busy_timeout(conn, options.busy_timeout_ms);
    Db db;
    db.impl_ = std::make_unique<Impl>();
    db.impl_->conn = conn;
    db.impl_->cache = std::make_unique<StatementCache>(conn, options.statement_cache_size);
    return db;
}

sqlite3* Db::handle() const { return impl_->conn; }

// The length is passed along, so the view needs no terminating NUL. Only the first statement in
// the text is compiled.
Result<Statement> Db::prepare_uncached(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(impl_->conn, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite_error(impl_->conn, rc));
    // Without an owner, release() finalizes the statement.
    return Statement(stmt, std::string(sql), nullptr);
}

// A hit hands over a statement already reset and without bindings. A miss compiles one that enters
// the cache only when its Statement is released.
Result<Statement> Db::prepare(std::string_view sql) {
    if (sqlite3_stmt* s = impl_->cache->take(sql)) return Statement(s, std::string(sql), impl_->cache.get());
    sqlite3_stmt* stmt = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will live long, so it spares the
    // small lookaside memory meant for short-lived ones.
    int rc = sqlite3_prepare_v3(impl_->conn, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(sqlite_error(impl_->conn, rc));
    return Statement(stmt, std::string(sql), impl_->cache.get());
}

// Runs the statements in turn and stops at the first failure. Outside a transaction the ones
// before it remain in effect.
Result<void> Db::execute_batch(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(impl_->conn, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        Error e = Error::database(err != nullptr ? err : sqlite3_errstr(rc), rc);
        // The message was allocated by SQLite and has to be returned to it; null is accepted.
        sqlite3_free(err);
        return fail(std::move(e));
    }
    return {};
}

bool Db::autocommit() const { return sqlite3_get_autocommit(impl_->conn) != 0; }
std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->conn); }
int Db::changes() const { return sqlite3_changes(impl_->conn); }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Db& db) {
    // Inside an open transaction this one merely joins: its commit and its destructor do nothing,
    // and the outer transaction decides about the work.
    if (!db.autocommit()) return Transaction(&db, false);
    // IMMEDIATE takes the write lock at the start. A plain BEGIN would take it at the first write,
    // where a transaction that has already read can fail as busy without waiting.
    auto r = db.execute_batch("BEGIN IMMEDIATE");
    if (!r) return fail(r.error());
    return Transaction(&db, true);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(other.db_), owns_(other.owns_), done_(other.done_) {
    other.done_ = true;
}

Transaction::~Transaction() {
    // SQLite ends the transaction by itself after some errors, such as a full disk; the autocommit
    // test avoids a ROLLBACK with nothing to roll back.
    if (!done_ && owns_ && db_ != nullptr && !db_->autocommit()) (void)db_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
    // Set before the outcome is known, as the failure path below does its own rollback and the
    // destructor must not add another.
    done_ = true;
    if (!owns_) return {};
    auto r = db_->execute_batch("COMMIT");
    if (!r) {
        // A COMMIT can fail, for instance as busy, and leave the transaction open; it is ended
        // here so that the connection can begin a new one. The caller receives the COMMIT error.
        if (!db_->autocommit()) (void)db_->execute_batch("ROLLBACK");
        return r;
    }
    return {};
}

// ---- Savepoint ----

Result<Savepoint> Savepoint::begin(Db& db, std::string name) {
    // The name is always one of the program's own identifiers; refuse anything else.
    bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        // A savepoint name cannot be bound as a parameter and is joined into the SQL text, so only
        // these characters may pass.
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!ok) return fail(Error::message("ungültiger Savepoint-Name"));
    auto r = db.execute_batch("SAVEPOINT " + name);
    if (!r) return fail(r.error());
    return Savepoint(&db, std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept : db_(other.db_), name_(std::move(other.name_)), done_(other.done_) {
    // The moved-from object counts as done, so its destructor leaves the savepoint to the new
    // owner.
    other.done_ = true;
}

Savepoint::~Savepoint() {
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; the RELEASE after
    // it removes it. The order matters, since releasing first would keep the changes.
    if (!done_ && db_ != nullptr) {
        (void)db_->execute_batch("ROLLBACK TO " + name_);
        (void)db_->execute_batch("RELEASE " + name_);
    }
}

// Keeps the changes as part of the enclosing transaction. If the savepoint was opened outside one,
// it is itself the transaction and RELEASE commits it.
Result<void> Savepoint::release() {
    done_ = true;
    return db_->execute_batch("RELEASE " + name_);
}

std::string json_id_array(const std::vector<std::int64_t>& ids) {
    std::string text = "[";
    for (const std::int64_t id : ids) {
        // A size above 1 means that an id already follows the bracket. For 3 and 7 the text grows
        // from "[" to "[3" to "[3,7"; no ids give "[]".
        if (text.size() > 1) text += ',';
        text += std::to_string(id);
    }
    return text + "]";
}

}  // namespace tidelark::db
