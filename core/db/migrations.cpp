// The migration steps of the library database, each from version n to n + 1.
// Versions 1 to 24 exist only in files of earlier program generations; a new
// file runs through every step, so new and old libraries end with the same
// schema. Each step writes its target version with or right after its
// statements, so an interrupted migration resumes at the last finished step.

#include <fmt/format.h>

#include <string>

#include "core/db/open.h"
#include "core/log.h"
#include "core/secrets/secrets.h"
#include "core/trim.h"

namespace tidelark::db {

namespace {

const char* const LOG_TARGET = "tidelark_core::db";

// ---- SQL of the steps ----

constexpr const char* V1_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS podcasts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL UNIQUE,
    feed_url TEXT NOT NULL UNIQUE,
    last_updated TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS episodes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    podcast_id INTEGER NOT NULL,
    title TEXT NOT NULL,
    audio_url TEXT NOT NULL,
    description TEXT,
    published TEXT,
    duration INTEGER DEFAULT 0,
    last_position INTEGER DEFAULT 0,
    play_count INTEGER DEFAULT 0,
    last_played TEXT,
    is_favorite BOOLEAN DEFAULT FALSE,
    is_played BOOLEAN DEFAULT FALSE,
    downloaded BOOLEAN DEFAULT FALSE,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (podcast_id) REFERENCES podcasts (id) ON DELETE CASCADE,
    UNIQUE(podcast_id, title)
);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_episodes_podcast_id ON episodes(podcast_id);
CREATE INDEX IF NOT EXISTS idx_episodes_is_favorite ON episodes(is_favorite);
CREATE INDEX IF NOT EXISTS idx_episodes_is_played ON episodes(is_played);
CREATE INDEX IF NOT EXISTS idx_episodes_downloaded ON episodes(downloaded);
)sql";

constexpr const char* V2_SCHEMA = R"sql(
ALTER TABLE episodes ADD COLUMN guid TEXT;
ALTER TABLE episodes ADD COLUMN in_inbox BOOLEAN DEFAULT FALSE;
ALTER TABLE episodes ADD COLUMN transcript_url TEXT;
ALTER TABLE episodes ADD COLUMN chapters_json TEXT;
CREATE TABLE IF NOT EXISTS queue (
    episode_id INTEGER PRIMARY KEY,
    position INTEGER NOT NULL,
    added_at TEXT DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (episode_id) REFERENCES episodes (id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_episodes_in_inbox ON episodes(in_inbox);
CREATE INDEX IF NOT EXISTS idx_queue_position ON queue(position);
)sql";

// Rebuild without the UNIQUE constraints on titles (feeds may repeat titles),
// with download_path beside downloaded and chapters_url before chapters_json.
constexpr const char* V4_REBUILD = R"sql(
CREATE TABLE podcasts_v4 (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    feed_url TEXT NOT NULL UNIQUE,
    last_updated TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE episodes_v4 (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    podcast_id INTEGER NOT NULL,
    title TEXT NOT NULL,
    audio_url TEXT NOT NULL,
    description TEXT,
    published TEXT,
    duration INTEGER DEFAULT 0,
    last_position INTEGER DEFAULT 0,
    play_count INTEGER DEFAULT 0,
    last_played TEXT,
    is_favorite BOOLEAN DEFAULT FALSE,
    is_played BOOLEAN DEFAULT FALSE,
    downloaded BOOLEAN DEFAULT FALSE,
    download_path TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    guid TEXT,
    in_inbox BOOLEAN DEFAULT FALSE,
    transcript_url TEXT,
    chapters_url TEXT,
    chapters_json TEXT,
    FOREIGN KEY (podcast_id) REFERENCES podcasts_v4 (id) ON DELETE CASCADE
);
CREATE TABLE queue_v4 (
    episode_id INTEGER PRIMARY KEY,
    position INTEGER NOT NULL,
    added_at TEXT DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (episode_id) REFERENCES episodes_v4 (id) ON DELETE CASCADE
);
INSERT INTO podcasts_v4 (id, title, feed_url, last_updated, created_at, updated_at)
    SELECT id, title, feed_url, last_updated, created_at, updated_at FROM podcasts;
INSERT INTO episodes_v4 (id, podcast_id, title, audio_url, description, published, duration, last_position,
                         play_count, last_played, is_favorite, is_played, downloaded, created_at, updated_at,
                         guid, in_inbox, transcript_url, chapters_url, chapters_json)
    SELECT id, podcast_id, title, audio_url, description, published, duration, last_position,
           play_count, last_played, is_favorite, is_played, downloaded, created_at, updated_at,
           guid, in_inbox, transcript_url, chapters_url, chapters_json FROM episodes;
INSERT INTO queue_v4 (episode_id, position, added_at) SELECT episode_id, position, added_at FROM queue;
DROP TABLE queue;
DROP TABLE episodes;
DROP TABLE podcasts;
ALTER TABLE podcasts_v4 RENAME TO podcasts;
ALTER TABLE episodes_v4 RENAME TO episodes;
ALTER TABLE queue_v4 RENAME TO queue;
CREATE INDEX idx_episodes_podcast_id ON episodes(podcast_id);
CREATE INDEX idx_episodes_is_favorite ON episodes(is_favorite);
CREATE INDEX idx_episodes_is_played ON episodes(is_played);
CREATE INDEX idx_episodes_downloaded ON episodes(downloaded);
CREATE INDEX idx_episodes_in_inbox ON episodes(in_inbox);
CREATE INDEX idx_episodes_guid ON episodes(podcast_id, guid);
CREATE INDEX idx_queue_position ON queue(position);
PRAGMA user_version = 4;
)sql";

// Nothing of the listening history was ever uploaded: mark it for one full sync.
constexpr const char* V5_COLUMNS = R"sql(
ALTER TABLE podcasts ADD COLUMN speed REAL;
ALTER TABLE podcasts ADD COLUMN new_episode_target TEXT;
ALTER TABLE podcasts ADD COLUMN auto_download TEXT;
ALTER TABLE podcasts ADD COLUMN intro_skip_ms INTEGER DEFAULT 0;
ALTER TABLE podcasts ADD COLUMN outro_skip_ms INTEGER DEFAULT 0;
ALTER TABLE episodes ADD COLUMN sync_dirty INTEGER DEFAULT 0;
UPDATE episodes SET sync_dirty = 1 WHERE last_position > 0 OR is_played = 1;
CREATE INDEX IF NOT EXISTS idx_episodes_sync_dirty ON episodes(sync_dirty);
)sql";

// An external-content full-text index over the episodes; a NULL description is
// indexed as the empty text. Needs an SQLite build with FTS5.
constexpr const char* V5_FULL_TEXT = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS episodes_fts USING fts5(title, description, content='episodes', content_rowid='id');
INSERT INTO episodes_fts(rowid, title, description)
    SELECT id, title, COALESCE(description, '') FROM episodes;
CREATE TRIGGER IF NOT EXISTS episodes_fts_insert AFTER INSERT ON episodes BEGIN
    INSERT INTO episodes_fts(rowid, title, description)
        VALUES (new.id, new.title, COALESCE(new.description, ''));
END;
CREATE TRIGGER IF NOT EXISTS episodes_fts_delete AFTER DELETE ON episodes BEGIN
    INSERT INTO episodes_fts(episodes_fts, rowid, title, description)
        VALUES ('delete', old.id, old.title, COALESCE(old.description, ''));
END;
CREATE TRIGGER IF NOT EXISTS episodes_fts_update AFTER UPDATE OF title, description ON episodes BEGIN
    INSERT INTO episodes_fts(episodes_fts, rowid, title, description)
        VALUES ('delete', old.id, old.title, COALESCE(old.description, ''));
    INSERT INTO episodes_fts(rowid, title, description)
        VALUES (new.id, new.title, COALESCE(new.description, ''));
END;
)sql";

// Earlier automatic-download choices continue in the event-based plan: 'future'
// and 'all' as 'new_episode', anything else as 'never'. How a downloaded file was
// obtained cannot be reconstructed, so it counts as a manual download. From now
// on an episode is never in the queue and the inbox at once.
constexpr const char* V8_DOWNLOADS = R"sql(
ALTER TABLE podcasts ADD COLUMN download_retention TEXT;
ALTER TABLE episodes ADD COLUMN download_manual INTEGER NOT NULL DEFAULT 0;
ALTER TABLE episodes ADD COLUMN downloaded_at INTEGER;
ALTER TABLE episodes ADD COLUMN auto_download_pending INTEGER NOT NULL DEFAULT 0;
UPDATE podcasts SET auto_download = CASE auto_download
    WHEN 'future' THEN 'new_episode'
    WHEN 'all' THEN 'new_episode'
    ELSE 'never'
END;
UPDATE podcasts SET download_retention = 'unlimited';
UPDATE episodes SET download_manual = 1 WHERE downloaded = 1;
UPDATE episodes SET in_inbox = 0 WHERE id IN (SELECT episode_id FROM queue);
)sql";

// Episodes that already have chapters need no chapter probe.
constexpr const char* V9_CHAPTERS = R"sql(
ALTER TABLE episodes ADD COLUMN chapters_checked_at INTEGER;
UPDATE episodes SET chapters_checked_at = strftime('%s', 'now')
    WHERE chapters_json IS NOT NULL AND chapters_json NOT IN ('', '[]');
)sql";

constexpr const char* V11_SYNC = R"sql(
CREATE TABLE IF NOT EXISTS sync_outbox (
    entity TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    op TEXT NOT NULL,
    payload TEXT,
    changed_at INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    PRIMARY KEY (entity, entity_key)
);
CREATE INDEX IF NOT EXISTS idx_sync_outbox_seq ON sync_outbox(seq);
CREATE TABLE IF NOT EXISTS sync_seq (next INTEGER NOT NULL);
INSERT INTO sync_seq (next) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM sync_seq);
ALTER TABLE queue ADD COLUMN sort_key TEXT;
CREATE INDEX IF NOT EXISTS idx_queue_sort_key ON queue(sort_key);
ALTER TABLE podcasts ADD COLUMN server_feed_id TEXT;
ALTER TABLE episodes ADD COLUMN server_episode_id TEXT;
CREATE INDEX IF NOT EXISTS idx_episodes_server_id ON episodes(server_episode_id);
)sql";

constexpr const char* V12_DEFERRED = R"sql(
CREATE TABLE IF NOT EXISTS sync_deferred (
    entity TEXT NOT NULL,
    entity_key TEXT NOT NULL,
    payload TEXT NOT NULL,
    stored_at INTEGER NOT NULL,
    PRIMARY KEY (entity, entity_key)
);
PRAGMA user_version = 12;
)sql";

constexpr const char* V13_FIRST_SEEN = R"sql(
ALTER TABLE sync_outbox ADD COLUMN first_seen INTEGER NOT NULL DEFAULT 0;
UPDATE sync_outbox SET first_seen = changed_at WHERE first_seen = 0;
PRAGMA user_version = 13;
)sql";

constexpr const char* V16_DROP_SYNC_SETTINGS = R"sql(
DELETE FROM settings WHERE key IN ('sync_server', 'sync_user', 'sync_password', 'sync_device',
                                   'sync_subscriptions_ts', 'sync_episodes_ts', 'sync_subscriptions_snapshot');
PRAGMA user_version = 16;
)sql";

constexpr const char* V18_DROP_DIRECTORY_SETTINGS = R"sql(
DELETE FROM settings WHERE key IN ('podcastindex_key', 'podcastindex_secret');
PRAGMA user_version = 18;
)sql";

constexpr const char* V19_ANALYSIS = R"sql(
CREATE TABLE IF NOT EXISTS episode_analysis (
    episode_id INTEGER PRIMARY KEY,
    loudness_lufs REAL NOT NULL,
    peak_dbtp REAL NOT NULL,
    silences TEXT NOT NULL,
    measured_at INTEGER NOT NULL,
    FOREIGN KEY (episode_id) REFERENCES episodes (id) ON DELETE CASCADE
);
PRAGMA user_version = 19;
)sql";

// ---- how steps run ----

// Every step runs inside one transaction, version pragma included (the
// version lives in the file header and follows the transaction). A step cut
// short by a crash or a full disk would otherwise leave its columns added but
// its version unchanged, and the repeated ALTER TABLE would then fail on every
// later open, locking the user out of the library for good.
Result<void> in_transaction(Db& db, const char* begin, const char* body, const char* close,
                            const char* rollback);
Result<void> batch(Db& db, const std::string& sql) {
    return in_transaction(db, "BEGIN IMMEDIATE;", sql.c_str(), "COMMIT;", "ROLLBACK;");
}

// An explicit transaction: `begin`, the step's `body`, then `close`. A failed
// body is rolled back (errors of the rollback are ignored) and its error
// returned; a failed begin or close is returned as it is.
Result<void> in_transaction(Db& db, const char* begin, const char* body, const char* close,
                            const char* rollback) {
    if (auto r = db.execute_batch(begin); !r) return r;
    if (auto r = db.execute_batch(body); !r) {
        (void)db.execute_batch(rollback);
        return r;
    }
    return db.execute_batch(close);
}

Result<void> plain_transaction(Db& db, const char* body, const char* close) {
    return in_transaction(db, "BEGIN IMMEDIATE;", body, close, "ROLLBACK;");
}

// The one row's value of `key` in settings, trimmed; empty when there is none.
Result<std::string> trimmed_setting(Db& db, const char* select) {
    auto stmt = db.prepare_uncached(select);
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::string();
    return std::string(trim_white_space(stmt->column_text_view(0)));
}

// The earlier sync service is gone: its password leaves the credential store,
// its settings leave the table.
Result<void> remove_legacy_sync_account(Db& db, const LegacyCleanup& cleanup) {
    auto user = trimmed_setting(db, "SELECT value FROM settings WHERE key = 'sync_user'");
    if (!user) return fail(user.error());
    if (!user->empty()) {
        log::target(LOG_TARGET)->info("gpodder wird entfernt; Zugangsdaten für '{}' werden gelöscht", *user);
        if (cleanup.delete_sync_password) cleanup.delete_sync_password(*user);
    }
    return batch(db, V16_DROP_SYNC_SETTINGS);
}

// The directory is reached through the server now: the local key and its
// secret go.
Result<void> remove_legacy_directory_key(Db& db, const LegacyCleanup& cleanup) {
    auto key = trimmed_setting(db, "SELECT value FROM settings WHERE key = 'podcastindex_key'");
    if (!key) return fail(key.error());
    if (!key->empty()) {
        log::target(LOG_TARGET)->info("Podcast Index läuft jetzt über den Server; lokaler Schlüssel wird gelöscht");
        if (cleanup.delete_directory_secret) cleanup.delete_directory_secret(*key);
    }
    return batch(db, V18_DROP_DIRECTORY_SETTINGS);
}


// Runs the step from version `from` to `from + 1`.
Result<void> run_step(Db& db, std::int64_t from, const LegacyCleanup& cleanup) {
    switch (from) {
        case 0:
            return batch(db, std::string(V1_SCHEMA) + "PRAGMA user_version = 1;");
        case 1:
            return batch(db, std::string(V2_SCHEMA) + "PRAGMA user_version = 2;");
        case 2:
            return batch(db, "ALTER TABLE episodes ADD COLUMN chapters_url TEXT; PRAGMA user_version = 3;");
        case 3:
            // The pragma has no effect inside a transaction, so it comes first.
            return in_transaction(db, "PRAGMA foreign_keys = OFF; BEGIN IMMEDIATE;", V4_REBUILD,
                                  "COMMIT; PRAGMA foreign_keys = ON;", "ROLLBACK; PRAGMA foreign_keys = ON;");
        case 4: {
            // One transaction for the whole step (see `batch`); the full-text
            // part sits in a savepoint of its own so that its failure, which
            // only costs the fast search, leaves no half-built index behind.
            if (auto r = db.execute_batch("BEGIN IMMEDIATE;"); !r) return r;
            if (auto r = db.execute_batch(V5_COLUMNS); !r) {
                (void)db.execute_batch("ROLLBACK;");
                return r;
            }
            // Without FTS5 the search falls back to LIKE; the index is never
            // created later.
            if (auto r = db.execute_batch("SAVEPOINT full_text;"); !r) {
                (void)db.execute_batch("ROLLBACK;");
                return r;
            }
            if (auto r = db.execute_batch(V5_FULL_TEXT); !r) {
                (void)db.execute_batch("ROLLBACK TO full_text;");
                log::target(LOG_TARGET)->warn("Volltextindex nicht verfügbar, Suche nutzt LIKE: {}", r.error().text);
            }
            if (auto r = db.execute_batch("RELEASE full_text; PRAGMA user_version = 5;"); !r) {
                (void)db.execute_batch("ROLLBACK;");
                return r;
            }
            return db.execute_batch("COMMIT;");
        }
        case 5:
            return batch(db, "ALTER TABLE podcasts ADD COLUMN description TEXT; PRAGMA user_version = 6;");
        case 6:
            return batch(db,
                         "ALTER TABLE podcasts ADD COLUMN subscribed INTEGER NOT NULL DEFAULT 1; "
                         "PRAGMA user_version = 7;");
        case 7:
            return plain_transaction(db, V8_DOWNLOADS, "PRAGMA user_version = 8; COMMIT;");
        case 8:
            return plain_transaction(db, V9_CHAPTERS, "PRAGMA user_version = 9; COMMIT;");
        case 9:
            return batch(db,
                         "CREATE INDEX IF NOT EXISTS idx_episodes_audio_url ON episodes(podcast_id, audio_url); "
                         "PRAGMA user_version = 10;");
        case 10:
            return plain_transaction(db, V11_SYNC, "PRAGMA user_version = 11; COMMIT;");
        case 11:
            return batch(db, V12_DEFERRED);
        case 12:
            return batch(db, V13_FIRST_SEEN);
        case 13:
            return batch(db,
                         "ALTER TABLE podcasts ADD COLUMN server_feed_rev INTEGER NOT NULL DEFAULT 0; "
                         "PRAGMA user_version = 14;");
        case 14:
            return batch(db,
                         "ALTER TABLE podcasts ADD COLUMN notify_new_episodes INTEGER NOT NULL DEFAULT 1; "
                         "PRAGMA user_version = 15;");
        case 15:
            return remove_legacy_sync_account(db, cleanup);
        case 16:
            return batch(db,
                         "ALTER TABLE podcasts ADD COLUMN categories TEXT NOT NULL DEFAULT ''; "
                         "PRAGMA user_version = 17;");
        case 17:
            return remove_legacy_directory_key(db, cleanup);
        case 18:
            return batch(db, V19_ANALYSIS);
        case 19:
            return batch(db,
                         "ALTER TABLE podcasts ADD COLUMN skip_silence INTEGER; "
                         "ALTER TABLE podcasts ADD COLUMN normalize_loudness INTEGER; "
                         "PRAGMA user_version = 20;");
        case 20:
            return batch(db,
                         "ALTER TABLE podcasts DROP COLUMN skip_silence; "
                         "ALTER TABLE podcasts DROP COLUMN normalize_loudness; "
                         "PRAGMA user_version = 21;");
        case 21:
            return batch(db,
                         "ALTER TABLE episode_analysis ADD COLUMN analysis_version INTEGER NOT NULL DEFAULT 1; "
                         "PRAGMA user_version = 22;");
        case 22:
            return batch(db,
                         "ALTER TABLE podcasts ADD COLUMN image_url TEXT; "
                         "ALTER TABLE episodes ADD COLUMN image_url TEXT; "
                         "PRAGMA user_version = 23;");
        case 23:
            return batch(db, "ALTER TABLE episodes ADD COLUMN artwork_checked_at INTEGER; PRAGMA user_version = 24;");
        case 24:
            return batch(db, "DELETE FROM settings WHERE key = 'server_url'; PRAGMA user_version = 25;");
        default:
            return fail(Error::message(fmt::format("Kein Migrationsschritt ab Schema {}", from)));
    }
}

}  // namespace

LegacyCleanup LegacyCleanup::credential_store() {
    return {secrets::delete_legacy_sync_password, secrets::delete_legacy_directory_secret};
}

Result<std::int64_t> schema_version(Db& db) {
    auto stmt = db.prepare_uncached("PRAGMA user_version");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(Error::database("PRAGMA user_version lieferte keine Zeile"));
    return stmt->column_int64(0);
}

Result<void> migrate(Db& db, std::int64_t target, const LegacyCleanup& cleanup) {
    auto version = schema_version(db);
    if (!version) return fail(version.error());
    if (target > SCHEMA_VERSION) target = SCHEMA_VERSION;
    for (std::int64_t from = *version < 0 ? 0 : *version; from < target; ++from) {
        if (auto r = run_step(db, from, cleanup); !r) return r;
    }
    return {};
}

}  // namespace tidelark::db
