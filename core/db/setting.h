#pragma once
// The one read path and the one write statement of the `settings` table. Both
// prepare their statement afresh, outside the statement cache.

#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/error.h"

namespace tidelark::db {

// The stored text of `key`; absent when the key has no row.
Result<std::optional<std::string>> setting(Db& db, std::string_view key);
// Stores `value` under `key`, replacing an earlier row.
Result<void> write_setting(Db& db, std::string_view key, std::string_view value);

}  // namespace tidelark::db
