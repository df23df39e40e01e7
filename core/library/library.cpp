#include "core/library/library.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/db/open.h"
#include "core/library/maintenance.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/library/default_path.h"

namespace tidelark::library {

namespace {

const char* const DATABASE_FILE = "tidelark.db";
const char* const LOG_TARGET = "tidelark_core::library";

// Two partial indexes over the few episodes the download rules look for
// among up to a hundred thousand, whose rows (descriptions before the state
// columns) would cost a page each: the downloaded episodes with every column
// the download policy reads (it runs after each finished episode, queue
// removal and completed download), and the episodes marked for an automatic
// download (read at the first choice after opening, which otherwise scans
// the whole table). They are not part of the versioned schema: an older
// program keeps them up to date without knowing them, and a file that lacks
// them gets them here, the first time in one pass over the episodes.
const char* const DOWNLOAD_INDEXES =
    "CREATE INDEX IF NOT EXISTS idx_episodes_download_policy ON episodes(downloaded, podcast_id, published, "
    "download_manual, is_played, downloaded_at) WHERE downloaded = 1; "
    "CREATE INDEX IF NOT EXISTS idx_episodes_auto_download_pending ON episodes(auto_download_pending) "
    "WHERE auto_download_pending = 1";

Error folder_error(const std::filesystem::path& folder, const std::error_code& ec) {
    return Error::file_system(fmt::format("Ordner {} konnte nicht angelegt werden: {}", folder.string(), ec.message()),
                              ec.value());
}

// Creates `folder` with all missing ancestors. With `private_mode` the folder
// itself, when created here, is readable by its owner only.
Result<void> create_folder_chain(const std::filesystem::path& folder, bool private_mode) {
    std::error_code ec;
    if (!private_mode) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(folder_error(folder, ec));
        return {};
    }
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) return fail(folder_error(folder, ec));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(folder_error(folder, std::error_code(errno, std::generic_category())));
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        return fail(folder_error(folder, ec ? ec : std::make_error_code(std::errc::not_a_directory)));
    }
    return {};
}

// Opens and migrates the database file; the parent folder exists.
Result<Library> open_database(const std::filesystem::path& path) {
    auto connection = db::Db::open_file(path, db::DbOptions{16, BUSY_TIMEOUT_MS});
    if (!connection) return fail(connection.error());
    auto migrated = db::open(std::move(*connection));
    if (!migrated) return fail(migrated.error());
    // The library works on the UI thread: copying the log into the database
    // there would hold up whichever command's commit happens to fill it.
    migrated->checkpoint_in_background();
    // The rows every command reads again (queue, inbox, downloads: a few
    // thousand pages) stay in the connection's page cache instead of being
    // read from the file each time; SQLite's default is 2 MB.
    if (auto r = migrated->execute_batch("PRAGMA cache_size = -8192"); !r) return fail(r.error());
    // Only speed depends on it: a library that cannot take it still opens.
    if (auto r = migrated->execute_batch(DOWNLOAD_INDEXES); !r) {
        log::target(LOG_TARGET)->warn("Indizes der Downloads nicht angelegt: {}", r.error().display());
    }
    return Library(std::move(*migrated));
}

// ---- open-time maintenance ----
// Runs after a default open, on the assembled library: the download reconcile,
// the partial-download cleanup and the legacy settings import, in that order.
// None of them may fail the open; each logs what it could not do.
void run_open_time_maintenance(Library& library) {
    auto cleared = reconcile_downloads(library);
    if (!cleared) log::target(LOG_TARGET)->warn("Download-Abgleich fehlgeschlagen: {}", cleared.error().text);
    scan_download_folder(library);
    import_legacy_settings(library);
}

}  // namespace

std::optional<Language> system_language(const EnvLookup& getenv) {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* raw = getenv(variable);
        if (raw == nullptr || *raw == '\0') continue;
        std::string_view list(raw);
        std::string_view name;
        // The first entry of a colon-separated list (only $LANGUAGE has more).
        while (!list.empty() && name.empty()) {
            auto colon = list.find(':');
            name = list.substr(0, colon);
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
        if (name.empty()) continue;
        if (name == "C" || name == "POSIX") return std::nullopt;
        return settings::parse_language(name.substr(0, name.find_first_of(".@_-")));
    }
    return std::nullopt;
}

std::optional<Language> system_language() {
    return system_language([](const char* name) -> const char* { return std::getenv(name); });
}

std::filesystem::path default_path() { return paths::data_dir() / DATABASE_FILE; }

Result<Library> open() {
    auto language = system_language();
    auto path = default_path();
    if (auto folder = path.parent_path(); !folder.empty()) {
        if (auto r = create_folder_chain(folder, true); !r) return fail(r.error());
    }
    auto library = open_database(path);
    if (!library) return library;
    library->system_language = language;
    run_open_time_maintenance(*library);
    return library;
}

Result<Library> open_at(const std::filesystem::path& path) {
    // A bare file name has no parent folder and needs none.
    if (auto folder = path.parent_path(); !folder.empty()) {
        if (auto r = create_folder_chain(folder, false); !r) return fail(r.error());
    }
    return open_database(path);
}

}  // namespace tidelark::library
