#pragma once
// The settings operations that need the library handle: the effective UI
// language and the seven-day cache of the directory's categories.

#include <optional>
#include <vector>

#include "core/error.h"
#include "core/library/library.h"
#include "core/server/records.h"
#include "core/settings/language.h"

namespace tidelark::library {

// How long a cached category list stays fresh: seven days, in seconds.
inline constexpr std::int64_t CATEGORY_CACHE_SECS = 604'800;

// The stored choice when it is German or English; otherwise the system
// language, where anything but English counts as German.
Result<Language> language(Library& lib);

// Caches the list (an empty list keeps the earlier cache). A failure is
// logged, not returned.
void store_categories(Library& lib, const std::vector<DirectoryCategory>& categories);

// The cached category list while it is younger than seven days; absent when
// there is none or it is stale.
Result<std::optional<std::vector<DirectoryCategory>>> fresh_categories(Library& lib);
// The same at a given time (Unix seconds).
Result<std::optional<std::vector<DirectoryCategory>>> fresh_categories(Library& lib, std::int64_t now);

}  // namespace tidelark::library
