#include "core/library/downloads.h"

#include <algorithm>
#include <set>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/clock.h"
#include "core/db/listings.h"
#include "core/db/reads.h"
#include "core/db/rows.h"
#include "core/download/download.h"
#include "core/library/files.h"
#include "core/library/playback.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings/settings.h"
#include "core/trim.h"

namespace tidelark::library {

namespace fs = std::filesystem;

namespace {

constexpr const char* SET_DOWNLOAD_COLUMNS =
    "UPDATE episodes SET downloaded = ?1, download_path = ?2, download_manual = ?3, downloaded_at = ?4, "
    "auto_download_pending = 0, updated_at = CURRENT_TIMESTAMP WHERE id = ?5";
constexpr const char* SET_PENDING = "UPDATE episodes SET auto_download_pending = ?1 WHERE id = ?2";
constexpr const char* SELECT_QUEUED_IDS = "SELECT episode_id FROM queue";
constexpr const char* SELECT_DOWNLOAD_PATHS = "SELECT download_path FROM episodes WHERE downloaded = 1";

Result<void> set_download_columns(db::Db& db, std::int64_t episode_id, bool downloaded,
                                  const std::optional<std::string>& path, bool manual,
                                  std::optional<std::int64_t> downloaded_at) {
    auto stmt = db.prepare(SET_DOWNLOAD_COLUMNS);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(downloaded, path, manual, downloaded_at, episode_id);
    return stmt->run();
}

Result<std::unordered_set<std::int64_t>> queued_ids(db::Db& db) {
    auto stmt = db.prepare(SELECT_QUEUED_IDS);
    if (!stmt) return fail(stmt.error());
    std::unordered_set<std::int64_t> ids;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return ids;
        ids.insert(stmt->column_int64(0));
    }
}

// The download retention of every subscribed podcast, read from the
// preference columns alone (the podcast records, with their descriptions
// and categories, are not built for it).
Result<std::unordered_map<std::int64_t, DownloadRetention>> subscribed_retention(db::Db& db) {
    auto stmt = db.prepare(
        "SELECT id, speed, new_episode_target, auto_download, intro_skip_ms, outro_skip_ms, download_retention, "
        "notify_new_episodes FROM podcasts WHERE subscribed = 1");
    if (!stmt) return fail(stmt.error());
    std::unordered_map<std::int64_t, DownloadRetention> retention;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return retention;
        auto id = stmt->get_i64(0);
        if (!id) return fail(id.error());
        auto prefs = db::preferences_from_row(*stmt);
        if (!prefs) return fail(prefs.error());
        retention.emplace(*id, prefs->download_retention);
    }
}

// The episodes of `ids` (ascending) as stored, in the order of `ids`;
// ids without a row are left out.
Result<std::vector<Episode>> episodes_by_id(db::Db& db, const std::vector<std::int64_t>& ids) {
    static const std::string sql = "SELECT " + db::episode_columns_without_description() +
                                   " FROM episodes WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id";
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(db::json_id_array(ids));
    return db::map_rows<Episode>(*stmt, db::episode_from_row);
}

// The subscribed podcasts among `ids`, in the order of the podcast list
// (title, letter case ignored; ties by id), with what the choice of automatic downloads
// needs of each: the download retention.
struct WaitingPodcast {
    std::int64_t id = 0;
    DownloadRetention retention;
};

Result<std::vector<WaitingPodcast>> waiting_podcasts(db::Db& db, const std::vector<std::int64_t>& ids) {
    auto stmt = db.prepare(
        "SELECT id, download_retention FROM podcasts WHERE subscribed = 1 AND id IN "
        "(SELECT value FROM json_each(?1)) ORDER BY title COLLATE NOCASE, id");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(db::json_id_array(ids));
    std::vector<WaitingPodcast> podcasts;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(step.error());
        if (!*step) return podcasts;
        auto id = stmt->get_i64(0);
        if (!id) return fail(id.error());
        auto word = stmt->get_opt_text(1);
        if (!word) return fail(word.error());
        podcasts.push_back(WaitingPodcast{*id, *word ? DownloadRetention::parse(**word)
                                                     : DownloadRetention(DownloadRetention::Last3)});
    }
}

// What the retention rules and the deletion policy look at of one download.
struct PolicyRow {
    std::int64_t id = 0;
    std::int64_t podcast_id = 0;
    bool manual = false;
    bool played = false;
    std::optional<std::int64_t> downloaded_at;
};

// The downloaded episodes with only the columns the rules use, read from
// the index alone: the episode rows (descriptions before the state columns)
// would cost a page each.
Result<std::vector<PolicyRow>> downloaded_for_policy(db::Db& db) {
    auto stmt = db.prepare(DOWNLOADS_FOR_POLICY);
    if (!stmt) return fail(stmt.error());
    std::vector<PolicyRow> rows;
    for (;;) {
        auto step = stmt->step();
        if (!step) return fail(step.error());
        if (!*step) return rows;
        auto id = stmt->get_i64(0);
        if (!id) return fail(id.error());
        auto podcast_id = stmt->get_i64(1);
        if (!podcast_id) return fail(podcast_id.error());
        auto manual = stmt->get_bool(2);
        if (!manual) return fail(manual.error());
        auto played = stmt->get_bool(3);
        if (!played) return fail(played.error());
        auto downloaded_at = stmt->get_opt_i64(4);
        if (!downloaded_at) return fail(downloaded_at.error());
        rows.push_back(PolicyRow{*id, *podcast_id, *manual, *played, *downloaded_at});
    }
}

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// What one run of deletions reads once: the download folder, the guards of
// the two folders files may be deleted from, and the podcast titles.
struct Deletion {
    explicit Deletion(std::string download_folder)
        : folder(std::move(download_folder)), downloads(folder), artwork(paths::artwork_dir()) {}
    std::string folder;
    FolderGuard downloads;
    FolderGuard artwork;
    std::unordered_map<std::int64_t, std::optional<std::string>> titles;  // none: no such podcast
};

Result<Deletion> start_deletion(Library& lib) {
    auto folder = settings::download_folder(lib.db);
    if (!folder) return fail(folder.error());
    return Deletion(std::move(*folder));
}

// Deletes a file through its folder's guard. A file outside the folder or a
// link is left where it is and named in the log, so that the user can find
// what the library let go of.
void remove_guarded(FolderGuard& guard, const fs::path& file) {
    if (guard.remove(file) == RemoveOutcome::Refused) {
        log::target("tidelark_core::library")
            ->warn("Datei außerhalb des Download-Ordners oder Verknüpfung nicht gelöscht: {}", path_text(file));
    }
}

// The cover file of the episode as library::cover_file finds it, with the
// podcast title read once per run.
std::optional<fs::path> cover_for_deletion(Library& lib, Deletion& run, const Episode& episode) {
    if (!episode.podcast_id) return cover_file(lib, episode);  // no podcast: only the embedded cover
    auto known = run.titles.find(*episode.podcast_id);
    if (known == run.titles.end()) {
        auto podcast = podcast_of(lib, episode);
        known = run.titles.emplace(*episode.podcast_id,
                                   podcast ? std::optional<std::string>(podcast->title) : std::nullopt).first;
    }
    if (!known->second) return cover_file(lib, episode);
    return cover_file_in(run.folder, *known->second, episode);
}

// Deletes the cover and the stored file of the episode (failures ignored)
// and clears its download columns.
Result<void> delete_download_of(Library& lib, Deletion& run, const Episode& episode) {
    const std::int64_t id = *episode.id;
    if (auto cover = cover_for_deletion(lib, run, episode)) {
        remove_guarded(*cover == paths::embedded_cover_path(id) ? run.artwork : run.downloads, *cover);
    }
    if (episode.download_path) remove_guarded(run.downloads, *episode.download_path);
    return set_download_columns(lib.db, id, false, std::nullopt, false, std::nullopt);
}

// Deletes the downloads of `episodes` in order inside one transaction (one
// commit instead of one per download). The first failure stops it; what was
// done before it is committed, as it would have been without the transaction.
Result<void> delete_downloads(Library& lib, const std::vector<const Episode*>& episodes) {
    if (episodes.empty()) return {};
    auto run = start_deletion(lib);
    if (!run) return fail(run.error());
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    for (const Episode* episode : episodes) {
        if (auto r = delete_download_of(lib, *run, *episode); !r) {
            (void)tx->commit();
            return r;
        }
    }
    return tx->commit();
}

}  // namespace

Result<std::string> download_path_for(Library& lib, std::int64_t episode_id) {
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    auto podcast = podcast_of(lib, *episode);
    if (!podcast) return fail(podcast.error());
    auto folder = settings::download_folder(lib.db);
    if (!folder) return fail(folder.error());
    auto path = download::file_name(*folder, podcast->title, episode->title, episode->audio_url, true, episode_id);
    if (auto r = create_parent_folders(path); !r) return fail(r.error());
    return path_text(path);
}

Result<Episode> download_finished(Library& lib, std::int64_t episode_id, const std::string& path, bool manual) {
    const std::int64_t now = unix_now_secs();
    if (auto r = set_download_columns(lib.db, episode_id, true, path, manual, now); !r) return fail(r.error());
    if (auto r = apply_download_policy(lib, now, episode_id); !r) return fail(r.error());
    return episode_or_not_found(lib, episode_id);
}

Result<std::optional<CoverDownloadTarget>> cover_download_target(Library& lib, std::int64_t episode_id) {
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    auto podcast = podcast_of(lib, *episode);
    if (!podcast) return fail(podcast.error());
    auto address = non_blank(episode->image_url);
    if (!address) address = non_blank(podcast->image_url);
    if (!address) return std::optional<CoverDownloadTarget>();
    auto folder = settings::download_folder(lib.db);
    if (!folder) return fail(folder.error());
    auto path = cover_path_of(
        download::file_name(*folder, podcast->title, episode->title, episode->audio_url, true, episode_id));
    if (auto r = create_parent_folders(path); !r) return fail(r.error());
    return std::optional<CoverDownloadTarget>(CoverDownloadTarget{std::move(*address), path_text(path)});
}

Result<Episode> delete_download(Library& lib, std::int64_t episode_id) {
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    auto run = start_deletion(lib);
    if (!run) return fail(run.error());
    if (auto r = delete_download_of(lib, *run, *episode); !r) return fail(r.error());
    return episode_or_not_found(lib, episode_id);
}

// The listed records are the rows as stored: nothing else writes between the
// listing and the deletions, so each is not read again.
Result<std::int64_t> delete_all_downloads(Library& lib) {
    auto downloaded = db::episodes_filtered(lib.db, db::EpisodeFilter::Downloaded, db::EpisodeDetail::WithoutDescription);
    if (!downloaded) return fail(downloaded.error());
    std::vector<const Episode*> episodes;
    episodes.reserve(downloaded->size());
    for (const auto& episode : *downloaded) {
        if (episode.id) episodes.push_back(&episode);
    }
    if (auto r = delete_downloads(lib, episodes); !r) return fail(r.error());
    return static_cast<std::int64_t>(episodes.size());
}

Result<StorageUsage> storage_usage(Library& lib) {
    auto stmt = lib.db.prepare(SELECT_DOWNLOAD_PATHS);
    if (!stmt) return fail(stmt.error());
    StorageUsage usage;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return usage;
        if (stmt->is_null(0)) continue;
        std::error_code ec;
        const auto size = fs::file_size(fs::path(stmt->column_text(0)), ec);
        if (ec) continue;
        ++usage.files;
        usage.bytes += size;
    }
}

Result<std::vector<std::int64_t>> apply_download_policy(Library& lib, std::int64_t now,
                                                        std::optional<std::int64_t> spare) {
    auto queued = queued_ids(lib.db);
    if (!queued) return fail(queued.error());
    auto last_episode = settings::last_episode_id(lib.db);
    if (!last_episode) return fail(last_episode.error());
    auto keep_manual = settings::keep_manual_downloads(lib.db);
    if (!keep_manual) return fail(keep_manual.error());
    auto policy = settings::download_delete_policy(lib.db);
    if (!policy) return fail(policy.error());
    auto retention = subscribed_retention(lib.db);
    if (!retention) return fail(retention.error());
    auto downloaded = downloaded_for_policy(lib.db);
    if (!downloaded) return fail(downloaded.error());

    // The downloads of each subscribed podcast, newest first; downloads of
    // other podcasts belong to no group and are never deleted here.
    std::unordered_map<std::int64_t, std::vector<const PolicyRow*>> groups;
    for (const auto& [podcast_id, rule] : *retention) groups.emplace(podcast_id, std::vector<const PolicyRow*>());
    for (const PolicyRow& row : *downloaded) {
        auto group = groups.find(row.podcast_id);
        if (group != groups.end()) group->second.push_back(&row);
    }

    std::set<std::int64_t> marked;
    for (const auto& [podcast_id, rows] : groups) {
        switch (retention->at(podcast_id)) {
            case DownloadRetention::Unlimited:
                break;
            case DownloadRetention::Last3:
            case DownloadRetention::Last5: {
                const std::size_t keep = retention->at(podcast_id) == DownloadRetention::Last3 ? 3 : 5;
                std::size_t kept = 0;
                for (const PolicyRow* e : rows) {
                    if (e->manual) continue;  // manual downloads neither count nor go
                    if (kept < keep) {
                        ++kept;
                    } else {
                        marked.insert(e->id);
                    }
                }
                break;
            }
            case DownloadRetention::QueueOnly:
                for (const PolicyRow* e : rows) {
                    if (!e->manual && !queued->contains(e->id)) marked.insert(e->id);
                }
                break;
        }
        for (const PolicyRow* e : rows) {
            if (e->manual && *keep_manual) continue;
            switch (*policy) {
                case settings::DownloadDeletePolicy::AfterPlayed:
                    if (e->played) marked.insert(e->id);
                    break;
                case settings::DownloadDeletePolicy::AfterSevenDays:
                    if (e->downloaded_at && now - *e->downloaded_at >= SEVEN_DAYS_SECS) marked.insert(e->id);
                    break;
                case settings::DownloadDeletePolicy::Never:
                case settings::DownloadDeletePolicy::Manual:
                    break;
            }
        }
    }
    if (*last_episode) marked.erase(**last_episode);
    if (spare) marked.erase(*spare);
    if (marked.empty()) return std::vector<std::int64_t>();

    // Only the episodes that go are read as records (their paths and titles).
    auto doomed = episodes_by_id(lib.db, std::vector<std::int64_t>(marked.begin(), marked.end()));
    if (!doomed) return fail(doomed.error());
    std::vector<const Episode*> episodes;
    std::vector<std::int64_t> ids;
    episodes.reserve(doomed->size());
    ids.reserve(doomed->size());
    for (const Episode& episode : *doomed) {
        episodes.push_back(&episode);
        ids.push_back(*episode.id);
    }
    if (auto r = delete_downloads(lib, episodes); !r) return fail(r.error());
    return ids;
}

void note_auto_download_waiting(Library& lib, std::int64_t episode_id) {
    // Before the first read the set is unknown; that read will find the mark.
    // Marks come in ascending ids (a refresh's answer brings 100,000 of
    // them): the hint makes each such insertion constant time.
    if (lib.auto_download_waiting) lib.auto_download_waiting->insert(lib.auto_download_waiting->end(), episode_id);
}

Result<std::vector<AutoDownloadCandidate>> auto_download_candidates(Library& lib,
                                                                    const std::function<bool(std::int64_t)>& skip) {
    // The marked episodes, on first use only.
    if (!lib.auto_download_waiting) {
        auto stmt = lib.db.prepare(AUTO_DOWNLOAD_MARKED);
        if (!stmt) return fail(stmt.error());
        std::set<std::int64_t> ids;
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            ids.insert(stmt->column_int64(0));
        }
        lib.auto_download_waiting = std::move(ids);
    }
    std::vector<AutoDownloadCandidate> candidates;
    if (lib.auto_download_waiting->empty()) return candidates;

    // Those the caller already knows are not read at all: while every noted
    // episode is being downloaded or waits in the caller's queue, a call
    // costs no statement.
    std::vector<std::int64_t> asked;
    for (const std::int64_t id : *lib.auto_download_waiting) {
        if (!skip || !skip(id)) asked.push_back(id);
    }
    if (asked.empty()) return candidates;

    // The noted episodes as they are now, in the order of the podcast
    // listings: newest first, undated last, ties by id. Ids whose mark is
    // gone (or whose row is) leave the set.
    struct Waiting {
        std::int64_t id = 0;
        std::int64_t podcast_id = 0;
        bool ready = false;  // neither downloaded nor played
    };
    std::vector<Waiting> waiting;
    {
        auto stmt = lib.db.prepare(
            "SELECT id, podcast_id, downloaded = 0 AND is_played = 0 FROM episodes "
            "WHERE id IN (SELECT value FROM json_each(?1)) AND auto_download_pending = 1 "
            "ORDER BY published IS NULL, published DESC, id");
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(db::json_id_array(asked));
        std::vector<std::int64_t> found;
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            Waiting w{stmt->column_int64(0), stmt->is_null(1) ? 0 : stmt->column_int64(1), stmt->column_int64(2) != 0};
            found.push_back(w.id);
            if (w.ready && !stmt->is_null(1)) waiting.push_back(w);
        }
        // `asked` is ascending (read from the set); what it has beyond
        // `found` is gone.
        std::sort(found.begin(), found.end());
        std::vector<std::int64_t> gone;
        std::set_difference(asked.begin(), asked.end(), found.begin(), found.end(), std::back_inserter(gone));
        for (const std::int64_t id : gone) lib.auto_download_waiting->erase(id);
    }
    if (waiting.empty()) return candidates;

    std::unordered_map<std::int64_t, std::vector<std::int64_t>> by_podcast;
    std::vector<std::int64_t> podcast_ids;
    for (const Waiting& w : waiting) {
        auto& group = by_podcast[w.podcast_id];
        if (group.empty()) podcast_ids.push_back(w.podcast_id);
        group.push_back(w.id);
    }
    auto podcasts = waiting_podcasts(lib.db, podcast_ids);
    if (!podcasts) return fail(podcasts.error());

    // The queue is read only when a podcast keeps queued episodes alone.
    const bool any_queue_only = std::any_of(podcasts->begin(), podcasts->end(), [](const WaitingPodcast& p) {
        return p.retention == DownloadRetention::QueueOnly;
    });
    auto queued = any_queue_only ? queued_ids(lib.db) : Result<std::unordered_set<std::int64_t>>();
    if (!queued) return fail(queued.error());

    // Ids only: after a refresh that found many new episodes the list runs
    // to a hundred thousand, and the scheduler reads an episode's row only
    // when its download starts.
    for (const WaitingPodcast& podcast : *podcasts) {
        auto group = by_podcast.find(podcast.id);
        if (group == by_podcast.end()) continue;
        const bool queue_only = podcast.retention == DownloadRetention::QueueOnly;
        for (const std::int64_t id : group->second) {
            if (queue_only && !queued->contains(id)) continue;
            candidates.push_back(AutoDownloadCandidate{podcast.id, id});
        }
    }
    return candidates;
}

Result<void> set_auto_download_pending(Library& lib, std::int64_t episode_id) {
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    if (episode->downloaded || episode->is_played || !episode->podcast_id) return {};
    auto prefs = db::podcast_prefs(lib.db, *episode->podcast_id);
    if (!prefs) return fail(prefs.error());
    if (prefs->auto_download != AutoDownload::QueueAdded && prefs->auto_download != AutoDownload::Both) return {};
    auto stmt = lib.db.prepare(SET_PENDING);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(1, episode_id);
    note_auto_download_waiting(lib, episode_id);
    return stmt->run();
}

}  // namespace tidelark::library
