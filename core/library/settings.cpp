/*
 * Reads the effective language and the category cache from the settings in lib.db, handing read
 * errors up to the caller. A list saved by store_categories comes back through fresh_categories,
 * which checks its age against a given time. The one-argument form supplies that time from the
 * system clock.
 */
#include "core/library/settings.h"

#include <chrono>

#include "core/log.h"
#include "core/settings/settings.h"

namespace tidelark::library {

Result<Language> language(Library& lib) {
    auto choice = settings::language_choice(lib.db);
    if (!choice) return fail(choice.error());
    switch (*choice) {
        case settings::LanguageChoice::German: return Language::German;
        case settings::LanguageChoice::English: return Language::English;
        // Leaves the switch so that the system language decides below.
        case settings::LanguageChoice::System: break;
    }
    return lib.system_language == Language::English ? Language::English : Language::German;
}

void store_categories(Library& lib, const std::vector<DirectoryCategory>& categories) {
    if (auto r = settings::set_categories(lib.db, categories); !r) {
        log::target("tidelark_core::library")->warn("Kategorienliste konnte nicht abgelegt werden: {}", r.error().text);
    }
}

Result<std::optional<std::vector<DirectoryCategory>>> fresh_categories(Library& lib, std::int64_t now) {
    using Answer = std::optional<std::vector<DirectoryCategory>>;
    auto cached = settings::cached_categories(lib.db);
    if (!cached) return fail(cached.error());
    // An empty answer is still a success, so callers can tell a missing cache from a failed read.
    if (!*cached) return Answer{};
    auto& [list, stored_at] = **cached;
    // Stale when now - stored_at >= seven days (written so that no stored time
    // can overflow it); a time in the future counts as fresh, a missing one (0)
    // as stale.
    if (stored_at <= now - CATEGORY_CACHE_SECS) return Answer{};
    // With now = 1'000'000 the limit is 395'200: a list stored then is stale, one stored at
    // 395'201 is returned.
    return Answer{std::move(list)};
}

Result<std::optional<std::vector<DirectoryCategory>>> fresh_categories(Library& lib) {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // A clock before 1970 counts negative and is passed as 0.
    return fresh_categories(lib, secs > 0 ? static_cast<std::int64_t>(secs) : 0);
}

}  // namespace tidelark::library
