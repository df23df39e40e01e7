/*
 * Reads or replaces one row of `settings` by key; every database failure goes back as an error, so
 * callers can tell it from a key that has no row.
 */
#include "core/db/setting.h"

namespace tidelark::db {

Result<std::optional<std::string>> setting(Db& db, std::string_view key) {
    auto stmt = db.prepare_uncached("SELECT value FROM settings WHERE key = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(key);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>{};
    auto value = stmt->get_text(0);
    if (!value) return fail(value.error());
    return std::optional<std::string>{std::move(*value)};
}

Result<void> write_setting(Db& db, std::string_view key, std::string_view value) {
    // A conflicting row is replaced whole, so updated_at is renewed even when the value stays the
    // same.
    auto stmt = db.prepare_uncached(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP)");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(key, value);
    return stmt->run();
}

}  // namespace tidelark::db
