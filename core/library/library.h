#pragma once
// The library handle: a database connection and what the program keeps
// beside it in memory. The window's one is created at start-up, then owned by
// the UI state and used on the UI thread only; the feed storer keeps a second
// one of its own on its thread (app/ui/commands/feed_storer.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/db/db.h"
#include "core/error.h"
#include "core/settings/language.h"

namespace tidelark {

// Episode ids in the order they were played, behind a lock of their own.
struct PlaybackHistory {
    std::mutex mutex;
    std::vector<std::int64_t> episode_ids;
};

struct Library {
    explicit Library(db::Db connection) : db(std::move(connection)) {}

    db::Db db;
    // German or English when the system's first preferred UI language is one of
    // them; none otherwise, and always none when opened through open_at.
    std::optional<Language> system_language;
    // Empty at open; lives only in memory. Never null in a Library in use.
    std::unique_ptr<PlaybackHistory> history = std::make_unique<PlaybackHistory>();
    // Whether the network is reachable; follows the connectivity probe.
    bool online = true;
    // Episodes that may wait for an automatic download, so that choosing them
    // needs no pass over every episode (the mark has no index): read once on
    // first use, then every write that sets the mark adds its episode. It may
    // hold more (the mark was cleared, the write rolled back): the choice
    // checks each row and drops those.
    std::optional<std::set<std::int64_t>> auto_download_waiting;
};

namespace library {

// How long a write waits while another connection to the library writes:
// the feed storer commits one feed at a time, and a feed of tens of
// thousands of new episodes takes seconds.
inline constexpr int BUSY_TIMEOUT_MS = 60'000;

// The default open: the system language, "tidelark.db" in the data folder
// (created, mode 0700), the migrated database, then the open-time maintenance.
Result<Library> open();

// Opens the database at `path` (creating its parent folder chain), without a
// system language and without the open-time maintenance.
Result<Library> open_at(const std::filesystem::path& path);

// Reads one environment variable; null when unset.
using EnvLookup = std::function<const char*(const char*)>;

// The system's preferred UI language: the first entry of $LANGUAGE, else of
// LC_ALL, LC_MESSAGES or LANG; "C" and "POSIX" are none; the name is cut at its
// first ".", "@", "_" or "-" and read by settings::parse_language.
std::optional<Language> system_language(const EnvLookup& getenv);
std::optional<Language> system_language();

}  // namespace library
}  // namespace tidelark
