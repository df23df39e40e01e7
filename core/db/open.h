#pragma once
// Opening the library database: connection pragmas, the schema version check
// and the migration steps that bring any older file to the current schema.

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/db/db.h"
#include "core/error.h"

namespace tidelark::db {

// The schema version this program writes and reads (PRAGMA user_version).
inline constexpr std::int64_t SCHEMA_VERSION = 25;

// The credential-store clean-ups that the steps to versions 16 and 18 call with
// the trimmed legacy user name or key. Replaceable so that tests can watch them.
struct LegacyCleanup {
    std::function<void(std::string_view)> delete_sync_password;
    std::function<void(std::string_view)> delete_directory_secret;

    // The real clean-ups of the credential store.
    static LegacyCleanup credential_store();
};

// Switches on foreign keys and write-ahead logging, refuses a file of a newer
// schema and migrates an older one to SCHEMA_VERSION. Returns the connection
// with `record_changes` set; on error the connection is closed.
Result<Db> open(Db connection);
Result<Db> open(Db connection, const LegacyCleanup& cleanup);

// The stored schema version (PRAGMA user_version).
Result<std::int64_t> schema_version(Db& db);

// Runs the migration steps from the stored version (0 or less counts as 0) up to
// `target` (at most SCHEMA_VERSION), each in order. Used by `open`; tests use it
// to build files of the older versions with the program's own steps.
Result<void> migrate(Db& db, std::int64_t target, const LegacyCleanup& cleanup);

}  // namespace tidelark::db
