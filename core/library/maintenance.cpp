/*
 * Brings episode rows and the download folder back into agreement when a library is opened, and
 * takes over old settings from an ini file. The reconcile loads the downloaded episodes, looks for
 * each one's file on disk and rewrites the rows whose file has moved or gone. The cleanup then
 * deletes partial downloads from the podcast folders, and the import fills settings that are still
 * unset. All three work through the library's connection. The import runs last at open, so a
 * download folder it brings in is first used by the other two at the next open.
 */
#include "core/library/maintenance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/db/rows.h"
#include "core/db/setting.h"
#include "core/download/download.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings/ini.h"
#include "core/settings/settings.h"
#include "core/trim.h"
#include "core/utf8.h"
#include "feed/text.h"

namespace tidelark::library {

namespace {

const char* const LOG_TARGET = "tidelark_core::library";

// ---- small POSIX helpers ----

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    // Not copyable: two owners would close the same number twice, and the second close could hit a
    // descriptor opened in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then sees -1 and does
    // nothing.
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// An existing file in the sense of the reconcile: its metadata can be read
// (following links) and it is not a folder.
bool is_existing_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The text of a path; a byte that starts no valid UTF-8 sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    const std::string_view raw = path.native();
    if (utf8::is_valid(raw)) return std::string(raw);
    std::string out;
    // The lead byte gives the expected length n, 0 if it can start no sequence. A sequence cut off
    // by the end of the text is replaced byte by byte: a trailing E2 82 wants three bytes, has
    // two, and becomes two U+FFFD.
    for (std::size_t i = 0; i < raw.size();) {
        const auto b = static_cast<unsigned char>(raw[i]);
        const std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n > 0 && i + n <= raw.size() && utf8::is_valid(raw.substr(i, n))) {
            out.append(raw.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// "part" exactly, as the extension of a name: after the last dot, where that
// dot is not the first character, and the name is not "..".
bool is_partial_download_name(std::string_view name) {
    if (name == "..") return false;
    auto dot = name.rfind('.');
    // "a.mp3.part" matches; "a.part.mp3" and ".part" do not, the latter because its only dot is at
    // position 0.
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "part";
}

struct DownloadedEpisode {
    std::int64_t id = 0;
    std::string title;
    std::string audio_url;
    std::optional<std::string> download_path;
    bool download_manual = false;
    std::optional<std::int64_t> downloaded_at;
    std::string podcast_title;
};

// The downloaded episodes of subscribed podcasts, with only the columns the
// reconcile reads (no description, no other episode).
Result<std::vector<DownloadedEpisode>> downloaded_episodes(db::Db& db) {
    // The row reader below takes columns by position, 0 to 6, so a change to this list must be
    // made there too.
    constexpr const char* sql =
        "SELECT e.id, e.title, e.audio_url, e.download_path, e.download_manual, e.downloaded_at, p.title "
        "FROM episodes e JOIN podcasts p ON p.id = e.podcast_id WHERE p.subscribed = 1 AND e.downloaded = 1";
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return fail(stmt.error());
    return db::map_rows<DownloadedEpisode>(*stmt, [](const db::Statement& s) -> Result<DownloadedEpisode> {
        DownloadedEpisode e;
        auto id = s.get_i64(0);
        auto title = s.get_text(1);
        auto audio_url = s.get_text(2);
        auto path = s.get_opt_text(3);
        auto manual = s.get_bool(4);
        auto at = s.get_opt_i64(5);
        auto podcast_title = s.get_text(6);
        // Each column is checked before its value is used; one unreadable column makes the row an
        // error instead of a half-filled episode.
        if (!id) return fail(id.error());
        if (!title) return fail(title.error());
        if (!audio_url) return fail(audio_url.error());
        if (!path) return fail(path.error());
        if (!manual) return fail(manual.error());
        if (!at) return fail(at.error());
        if (!podcast_title) return fail(podcast_title.error());
        e.id = *id;
        e.title = std::move(*title);
        e.audio_url = std::move(*audio_url);
        e.download_path = std::move(*path);
        e.download_manual = *manual;
        e.downloaded_at = *at;
        e.podcast_title = std::move(*podcast_title);
        return e;
    });
}

}  // namespace

// Returns how many episodes lost their downloaded state; rows that were only given a new path are
// not counted. With one file in place, one found under another path and one missing, two rows are
// written and the result is 1.
Result<std::int64_t> reconcile_downloads(Library& lib) {
    auto folder_text = settings::download_folder(lib.db);
    if (!folder_text) return fail(folder_text.error());
    const std::filesystem::path folder(*folder_text);

    // A folder that is gone or cannot be read (an unmounted drive, a removed
    // stick) says nothing about the files: clearing every download for it
    // would lose them all. Leave everything as it is.
    {
        Dir dir(::opendir(folder.c_str()));
        if (!dir) {
            log::target(LOG_TARGET)->warn("Download-Ordner {} nicht lesbar, Abgleich übersprungen: {}",
                                          folder.string(), std::strerror(errno));
            return 0;
        }
    }

    // Read completely before the transaction begins, so the updates do not change rows a query is
    // still walking over.
    auto episodes = downloaded_episodes(lib.db);
    if (!episodes) return fail(episodes.error());

    constexpr const char* update_sql =
        "UPDATE episodes SET downloaded = ?1, download_path = ?2, download_manual = ?3, downloaded_at = ?4, "
        "auto_download_pending = 0, updated_at = CURRENT_TIMESTAMP WHERE id = ?5";
    // One transaction for speed; updates made before a failure are still kept.
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    std::int64_t cleared = 0;
    std::optional<Error> failure;
    for (const auto& e : *episodes) {
        // A file still at its stored path leaves the row untouched, even when that path lies
        // outside the current download folder.
        if (e.download_path && is_existing_file(*e.download_path)) continue;
        std::optional<std::filesystem::path> found;
        // The name built with the id is tried first and wins if both files exist. The names are
        // rebuilt from the current titles and folder, which finds files after the whole folder was
        // moved.
        for (bool with_id : {true, false}) {
            auto candidate = download::file_name(folder, e.podcast_title, e.title, e.audio_url, with_id, e.id);
            if (is_existing_file(candidate)) {
                found = std::move(candidate);
                break;
            }
        }
        auto stmt = lib.db.prepare(update_sql);
        if (!stmt) {
            failure = stmt.error();
            break;
        }
        if (found) {
            // Finding the file again keeps the manual mark and the download time; only a missing
            // time is filled with the current one.
            stmt->bind_all(std::int64_t{1}, path_text(*found), e.download_manual,
                           e.downloaded_at.value_or(static_cast<std::int64_t>(std::time(nullptr))), e.id);
        } else {
            stmt->bind_all(std::int64_t{0}, std::nullopt, false, std::nullopt, e.id);
        }
        if (auto r = stmt->run(); !r) {
            failure = r.error();
            break;
        }
        if (!found) ++cleared;
    }
    // Commits after a failed update too, which keeps the earlier rows. The update's error takes
    // precedence over one from the commit.
    if (auto r = tx->commit(); !r && !failure) failure = r.error();
    if (failure) return fail(*failure);
    return cleared;
}

void scan_download_folder(Library& lib) {
    auto folder = settings::download_folder(lib.db);
    if (!folder) return;
    // The download folder is the user's choice and may itself be a link (to
    // another drive); below it no link is followed.
    Fd root(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return;

    auto stmt = lib.db.prepare_uncached("SELECT title FROM podcasts");
    if (!stmt) return;
    // Titles that give the same folder name collapse into one entry, so that folder is scanned
    // once. Podcasts that are not subscribed count as well.
    std::set<std::string> podcast_folders;
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        auto title = stmt->get_text(0);
        if (title) podcast_folders.insert(text::sanitize_file_name(*title));
    }

    std::int64_t removed = 0;
    for (const auto& name : podcast_folders) {
        // Opened relative to the root descriptor; a missing folder or a link in its place fails
        // here and is skipped.
        Fd sub(::openat(root.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) continue;
        // The number is kept because the directory stream owns the descriptor after fdopendir,
        // while the calls below still need it. It stays valid as long as dir lives.
        const int sub_fd = sub.get();
        Dir dir(::fdopendir(sub.release()));
        // A failed fdopendir does not take over the descriptor, and sub has already released it,
        // so it must be closed by hand.
        if (!dir) {
            ::close(sub_fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            std::string_view entry_name(entry->d_name);
            if (!is_partial_download_name(entry_name)) continue;
            struct stat st {};
            // Looks at the entry itself, not at a link's target: only regular files are removed,
            // while links and folders ending in ".part" stay.
            if (::fstatat(sub_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
            if (::unlinkat(sub_fd, entry->d_name, 0) == 0) ++removed;
        }
    }
    if (removed > 0) log::target(LOG_TARGET)->info("{} unvollständige Download-Datei(en) entfernt", removed);
}

void import_legacy_settings(Library& lib) {
    std::ifstream in(paths::data_dir() / "config.ini", std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One invalid byte sequence discards the whole file, so no setting is taken from it.
    if (in.bad() || !utf8::is_valid(text)) return;

    struct Mapping {
        std::string_view section, key, setting;
    };
    constexpr Mapping MAPPINGS[] = {
        {"Player", "speed", "speed"},
        {"Player", "volume", "volume"},
        {"General", "download_folder", "download_folder"},
    };
    for (const auto& entry : settings::parse_ini(text)) {
        for (const auto& m : MAPPINGS) {
            if (entry.section != m.section || entry.key != m.key) continue;
            auto existing = db::setting(lib.db, m.setting);
            if (!existing) return;
            // A value already in the database wins over the file. This makes it harmless that the
            // file stays in place and is read again at each default open.
            if (*existing) break;
            if (!db::write_setting(lib.db, m.setting, trim_white_space(entry.value))) return;
            break;
        }
    }
}

}  // namespace tidelark::library
