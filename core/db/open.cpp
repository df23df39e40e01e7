#include <fmt/format.h>

#include "core/db/open.h"

namespace tidelark::db {

Result<Db> open(Db connection) { return open(std::move(connection), LegacyCleanup::credential_store()); }

Result<Db> open(Db connection, const LegacyCleanup& cleanup) {
    // The version is checked before the pragmas: switching the journal mode
    // writes to the file, and a file of a newer program must stay untouched.
    auto version = schema_version(connection);
    if (!version) return fail(version.error());
    if (*version > SCHEMA_VERSION) {
        return fail(Error::database(
            fmt::format("Die Datenbank stammt aus einer neueren TideLark-Version (Schema {}, unterstützt wird {})",
                        *version, SCHEMA_VERSION)));
    }
    if (auto r = connection.execute_batch("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"); !r) {
        return fail(r.error());
    }
    if (auto r = migrate(connection, SCHEMA_VERSION, cleanup); !r) return fail(r.error());
    connection.record_changes = true;
    return connection;
}

}  // namespace tidelark::db
