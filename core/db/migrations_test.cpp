/*
 * Runs db::open and db::migrate against real SQLite files in temporary directories and judges the
 * outcome by comparing text. A migration test builds a file at an old version with the program's
 * own steps, adds rows over a plain connection, closes that connection and then lets db::open
 * continue from there. Query results become strings through rows() and the schema through
 * schema_listing(), so one comparison covers many columns and a failure prints something readable.
 * Within a test, the file on disk is what passes from one connection to the next, so a writing
 * connection is closed before db::open gets its own.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/open.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::LogCapture;
using tidelark::testing::TempDir;

namespace {

// Opens the file without migrating it, which lets tests prepare old or odd files and look at a
// file after a failed open. A failure is thrown because the function returns a value and gtest's
// ASSERT macros work only in void functions; gtest reports the exception as a test failure.
db::Db connect(const std::filesystem::path& path) {
    auto db = db::Db::open_file(path);
    if (!db) throw std::runtime_error(db.error().text);
    return std::move(*db);
}

// Every row of `sql`, columns joined by "|" (NULL as "NULL"), rows by "\n".
std::string rows(db::Db& db, const std::string& sql) {
    auto stmt = db.prepare_uncached(sql);
    // Errors come back as text instead of being thrown, so a failed query shows SQLite's message
    // in the comparison that called this. A query without rows gives the empty string, which
    // several tests use to mean "nothing there".
    if (!stmt) return "ERROR " + stmt.error().text;
    std::string out;
    for (;;) {
        auto row = stmt->step();
        // An error halfway drops the rows gathered so far, so a partial result can't pass for a
        // complete one. A successful step holding false marks the end of the rows.
        if (!row) return "ERROR " + row.error().text;
        if (!*row) break;
        if (!out.empty()) out += "\n";
        for (int i = 0; i < stmt->column_count(); ++i) {
            if (i > 0) out += "|";
            out += stmt->is_null(i) ? "NULL" : stmt->column_text(i);
        }
    }
    return out;
}

// Reduces SQL text to one spelling, so that line breaks and indentation in the DDL don't matter.
// Runs of whitespace become one space, and none is kept at the start, at the end, after "(" or
// before ")" and ",". For example, `"a" (\n x ,\n y )` becomes `a (x, y)`. The space before "("
// stays if there was one, so `t (x)` and `t(x)` still differ.
std::string normalise_sql(std::string sql) {
    std::string out;
    bool blank = false;
    for (char c : sql) {
        // SQLite puts double quotes around names when it rewrites stored SQL for a renamed table,
        // so a rebuilt table and a newly created one would otherwise not compare equal.
        if (c == '"') continue;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            blank = true;
            continue;
        }
        // Whitespace is only remembered when it is read and written when the next character
        // arrives. That character and the last one written decide whether the space is needed, and
        // trailing whitespace is dropped because no character follows it.
        if (blank && !out.empty() && out.back() != '(' && c != ')' && c != ',') out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The schema as a listing independent of how the DDL text was written: every
// table with its columns in order (type, NOT NULL, default, primary key) and
// foreign keys, every index with its columns, every trigger's SQL.
std::string schema_listing(db::Db& db) {
    std::ostringstream out;
    // Sorting by type and name makes the text independent of creation order, with indexes first,
    // then tables, then triggers. The automatic indexes are left out because their names are made
    // by SQLite; what they enforce appears as UNIQUE and PK entries under the table.
    auto objects = db.prepare_uncached(
        "SELECT type, name, tbl_name, coalesce(sql, '') AS sql FROM sqlite_master "
        "WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name");
    if (!objects) return "ERROR " + objects.error().text;
    while (objects->step().value_or(false)) {
        std::string type = objects->column_text(0);
        std::string name = objects->column_text(1);
        std::string table = objects->column_text(2);
        std::string sql = objects->column_text(3);
        // A virtual table is listed by its SQL because options such as content='episodes' don't
        // show up among its columns. The tables FTS5 creates for its own storage are ordinary ones
        // and take the next branch.
        if (type == "table" && sql.rfind("CREATE VIRTUAL TABLE", 0) == 0) {
            out << "virtual " << normalise_sql(sql) << "\n";
        } else if (type == "table") {
            out << "table " << name << "\n";
            // Joining NULL with || gives NULL, so coalesce drops the whole DEFAULT part for a
            // column without a default. The pk value is the column's place in the primary key,
            // counted from 1, or 0 outside it: sync_outbox gives PK1 for entity and PK2 for
            // entity_key. A column without a declared type leaves a trailing space, as in "  seq
            // ", and those spaces are part of the expected text.
            out << rows(db, "SELECT '  ' || name || ' ' || type || iif(\"notnull\", ' NOT NULL', '') || "
                            "coalesce(' DEFAULT ' || dflt_value, '') || iif(pk, ' PK' || pk, '') "
                            "FROM pragma_table_info('" + name + "') ORDER BY cid")
                << "\n";
            // The names from, table and to are SQL keywords and must be quoted. The query has no
            // ORDER BY, which is enough while no table in the expected schema has more than one
            // foreign key.
            auto fks = rows(db, "SELECT '  FK ' || \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') ' || "
                                "on_delete FROM pragma_foreign_key_list('" + name + "')");
            if (!fks.empty()) out << fks << "\n";
            // Origin 'u' selects indexes that come from a UNIQUE constraint. Those made by CREATE
            // INDEX have their own lines, and primary keys are already marked on the columns. This
            // is where a title constraint left over from an old version would show up.
            auto uniques = rows(db, "SELECT '  UNIQUE(' || (SELECT group_concat(name, ', ') FROM "
                                    "pragma_index_info(l.name)) || ')' FROM pragma_index_list('" + name +
                                    "') AS l WHERE l.origin = 'u' ORDER BY l.name");
            if (!uniques.empty()) out << uniques << "\n";
        } else if (type == "index") {
            out << "index " << name << " ON " << table << "("
                << rows(db, "SELECT group_concat(name, ', ') FROM pragma_index_info('" + name + "')") << ")\n";
        } else {
            out << type << " " << normalise_sql(sql) << "\n";
        }
    }
    return out.str();
}

// The schema at version 25, as schema_listing prints it.
const char* const SCHEMA_25 = R"(index idx_episodes_audio_url ON episodes(podcast_id, audio_url)
index idx_episodes_downloaded ON episodes(downloaded)
index idx_episodes_guid ON episodes(podcast_id, guid)
index idx_episodes_in_inbox ON episodes(in_inbox)
index idx_episodes_is_favorite ON episodes(is_favorite)
index idx_episodes_is_played ON episodes(is_played)
index idx_episodes_podcast_id ON episodes(podcast_id)
index idx_episodes_server_id ON episodes(server_episode_id)
index idx_episodes_sync_dirty ON episodes(sync_dirty)
index idx_queue_position ON queue(position)
index idx_queue_sort_key ON queue(sort_key)
index idx_sync_outbox_seq ON sync_outbox(seq)
table episode_analysis
  episode_id INTEGER PK1
  loudness_lufs REAL NOT NULL
  peak_dbtp REAL NOT NULL
  silences TEXT NOT NULL
  measured_at INTEGER NOT NULL
  analysis_version INTEGER NOT NULL DEFAULT 1
  FK episode_id -> episodes(id) CASCADE
table episodes
  id INTEGER PK1
  podcast_id INTEGER NOT NULL
  title TEXT NOT NULL
  audio_url TEXT NOT NULL
  description TEXT
  published TEXT
  duration INTEGER DEFAULT 0
  last_position INTEGER DEFAULT 0
  play_count INTEGER DEFAULT 0
  last_played TEXT
  is_favorite BOOLEAN DEFAULT FALSE
  is_played BOOLEAN DEFAULT FALSE
  downloaded BOOLEAN DEFAULT FALSE
  download_path TEXT
  created_at TEXT DEFAULT CURRENT_TIMESTAMP
  updated_at TEXT DEFAULT CURRENT_TIMESTAMP
  guid TEXT
  in_inbox BOOLEAN DEFAULT FALSE
  transcript_url TEXT
  chapters_url TEXT
  chapters_json TEXT
  sync_dirty INTEGER DEFAULT 0
  download_manual INTEGER NOT NULL DEFAULT 0
  downloaded_at INTEGER
  auto_download_pending INTEGER NOT NULL DEFAULT 0
  chapters_checked_at INTEGER
  server_episode_id TEXT
  image_url TEXT
  artwork_checked_at INTEGER
  FK podcast_id -> podcasts(id) CASCADE
virtual CREATE VIRTUAL TABLE episodes_fts USING fts5(title, description, content='episodes', content_rowid='id')
table episodes_fts_config
  k  NOT NULL PK1
  v 
table episodes_fts_data
  id INTEGER PK1
  block BLOB
table episodes_fts_docsize
  id INTEGER PK1
  sz BLOB
table episodes_fts_idx
  segid  NOT NULL PK1
  term  NOT NULL PK2
  pgno 
table podcasts
  id INTEGER PK1
  title TEXT NOT NULL
  feed_url TEXT NOT NULL
  last_updated TEXT
  created_at TEXT DEFAULT CURRENT_TIMESTAMP
  updated_at TEXT DEFAULT CURRENT_TIMESTAMP
  speed REAL
  new_episode_target TEXT
  auto_download TEXT
  intro_skip_ms INTEGER DEFAULT 0
  outro_skip_ms INTEGER DEFAULT 0
  description TEXT
  subscribed INTEGER NOT NULL DEFAULT 1
  download_retention TEXT
  server_feed_id TEXT
  server_feed_rev INTEGER NOT NULL DEFAULT 0
  notify_new_episodes INTEGER NOT NULL DEFAULT 1
  categories TEXT NOT NULL DEFAULT ''
  image_url TEXT
  UNIQUE(feed_url)
table queue
  episode_id INTEGER PK1
  position INTEGER NOT NULL
  added_at TEXT DEFAULT CURRENT_TIMESTAMP
  sort_key TEXT
  FK episode_id -> episodes(id) CASCADE
table settings
  key TEXT PK1
  value TEXT NOT NULL
  updated_at TEXT DEFAULT CURRENT_TIMESTAMP
table sqlite_sequence
  name 
  seq 
table sync_deferred
  entity TEXT NOT NULL PK1
  entity_key TEXT NOT NULL PK2
  payload TEXT NOT NULL
  stored_at INTEGER NOT NULL
table sync_outbox
  entity TEXT NOT NULL PK1
  entity_key TEXT NOT NULL PK2
  op TEXT NOT NULL
  payload TEXT
  changed_at INTEGER NOT NULL
  seq INTEGER NOT NULL
  first_seen INTEGER NOT NULL DEFAULT 0
table sync_seq
  next INTEGER NOT NULL
trigger CREATE TRIGGER episodes_fts_delete AFTER DELETE ON episodes BEGIN INSERT INTO episodes_fts(episodes_fts, rowid, title, description) VALUES ('delete', old.id, old.title, COALESCE(old.description, '')); END
trigger CREATE TRIGGER episodes_fts_insert AFTER INSERT ON episodes BEGIN INSERT INTO episodes_fts(rowid, title, description) VALUES (new.id, new.title, COALESCE(new.description, '')); END
trigger CREATE TRIGGER episodes_fts_update AFTER UPDATE OF title, description ON episodes BEGIN INSERT INTO episodes_fts(episodes_fts, rowid, title, description) VALUES ('delete', old.id, old.title, COALESCE(old.description, '')); INSERT INTO episodes_fts(rowid, title, description) VALUES (new.id, new.title, COALESCE(new.description, '')); END
)";

db::Db open_new(const TempDir& dir, const char* name = "t.db") {
    // No cleanup hooks are passed, since a new file has no old accounts or keys to delete.
    auto opened = db::open(connect(dir / name));
    if (!opened) throw std::runtime_error(opened.error().text);
    return std::move(*opened);
}

// A new file must end with exactly the tables, columns in order, indexes,
// triggers and the seeded sync_seq row of version 25.
TEST(DbOpenTest, EmptyFileEndsWithTheFullSchema) {
    TempDir dir;
    auto db = open_new(dir);
    EXPECT_EQ(rows(db, "PRAGMA user_version"), "25");
    EXPECT_EQ(schema_listing(db), SCHEMA_25);
    EXPECT_EQ(rows(db, "SELECT next FROM sync_seq"), "1");
    // SQLite keeps foreign key enforcement per connection and doesn't store it in the file, so
    // db::open has to switch it on for the cascades to work. The WAL journal mode, in contrast, is
    // recorded in the file.
    EXPECT_EQ(rows(db, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(rows(db, "PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(db.record_changes);
}

// A negative user_version (never written by the program) must not skip steps.
TEST(DbOpenTest, NegativeVersionStartsFromTheBeginning) {
    TempDir dir;
    {
        // The block closes the raw connection before db::open takes over. The file holds a version
        // number but no tables, so the full schema can only appear if the steps run from the first
        // one.
        auto raw = connect(dir / "t.db");
        ASSERT_TRUE(raw.execute_batch("PRAGMA user_version = -3;"));
    }
    auto db = open_new(dir);
    EXPECT_EQ(rows(db, "PRAGMA user_version"), "25");
    EXPECT_EQ(schema_listing(db), SCHEMA_25);
}

// Builds a file at `version` with the program's own steps.
void build_at(const std::filesystem::path& path, std::int64_t version) {
    auto db = connect(path);
    // The second argument is the version to stop at, so build_at(path, 3) leaves a file on which
    // db::open continues with the step from 3 to 4. The connection closes on return, and callers
    // open the file again to fill it.
    auto r = db::migrate(db, version, {});
    if (!r) throw std::runtime_error(r.error().text);
}

// Records what the migration asks to have deleted, in call order. The hooks capture this, so the
// object must live as long as they can be called. Writing Cleanups().hooks() inside the db::open
// call is enough for that call, because the temporary lives until the full expression ends.
struct Cleanups {
    std::vector<std::string> sync_passwords;
    std::vector<std::string> directory_secrets;
    db::LegacyCleanup hooks() {
        // The arguments are views, so they are copied into strings that stay valid after the call.
        return {[this](std::string_view u) { sync_passwords.emplace_back(u); },
                [this](std::string_view k) { directory_secrets.emplace_back(k); }};
    }
};

// Rows that every version can hold, written with the columns that exist at
// `version`.
std::string common_fill(std::int64_t version) {
    std::string sql =
        "INSERT INTO podcasts (id, title, feed_url) VALUES (3, 'Common', 'https://common.example/feed');"
        "INSERT INTO episodes (id, podcast_id, title, audio_url, description, last_position)"
        "  VALUES (11, 3, 'Ep eleven', 'https://common.example/11.mp3', 'harbour news', 4000);"
        "INSERT INTO settings (key, value) VALUES ('volume', '0.5');";
    // The queue table exists from version 2 on; inserting into it at version 1 would fail the
    // whole batch.
    if (version >= 2) sql += "INSERT INTO queue (episode_id, position) VALUES (11, 1);";
    return sql;
}

// One starting version with extra rows and the results expected after all remaining steps, not
// just after the step the case is about. The last three members default to empty and are compared
// even then, so a case that leaves them out demands that no hook is called and nothing is logged.
struct MigrationCase {
    std::int64_t from;
    std::string fill;  // run after the common rows on the file at `from`
    std::vector<std::pair<const char*, const char*>> expect;  // query -> rows at 25
    std::vector<std::string> sync_passwords = {};
    std::vector<std::string> directory_secrets = {};
    std::vector<std::string> db_log = {};
};

// The rows of common_fill are present in these cases too, so new ids must stay clear of podcast 3
// and episode 11, and expectations have to count them. That is why "volume" remains in the
// settings queries, and why the case from version 4 lists episode 11: it isn't marked played but
// has a position of 4000, and it is expected to be marked for synchronisation.
std::vector<MigrationCase> migration_cases() {
    std::vector<MigrationCase> cases;
    // One plain case for each older version, so that every starting point is tried with the common
    // rows alone. The upper bound is the version before the current one and has to move when a
    // step is added.
    for (std::int64_t v = 0; v <= 24; ++v) cases.push_back({v, "", {}});
    // Step 4->5: listening history is marked for one full synchronisation.
    cases.push_back({4,
                     "INSERT INTO episodes (id, podcast_id, title, audio_url, is_played) VALUES"
                     " (21, 3, 'played', 'u21', 1), (22, 3, 'fresh', 'u22', 0);",
                     {{"SELECT id, sync_dirty FROM episodes ORDER BY id", "11|1\n21|1\n22|0"}}});
    // Step 7->8: automatic-download choices, manual downloads, retention, and
    // no episode both queued and in the inbox.
    cases.push_back(
        {7,
         "INSERT INTO podcasts (id, title, feed_url, auto_download) VALUES (31, 'f', 'u31', 'future'),"
         " (32, 'a', 'u32', 'all'), (33, 'o', 'u33', 'off'), (34, 'n', 'u34', NULL), (35, 'x', 'u35', 'weekly');"
         "INSERT INTO episodes (id, podcast_id, title, audio_url, downloaded, in_inbox) VALUES"
         " (41, 31, 'dl', 'u41', 1, 1), (42, 31, 'not', 'u42', 0, 1);"
         "INSERT INTO queue (episode_id, position) VALUES (41, 2);",
         {{"SELECT id, auto_download, download_retention FROM podcasts WHERE id > 30 ORDER BY id",
           "31|new_episode|unlimited\n32|new_episode|unlimited\n33|never|unlimited\n34|never|unlimited\n"
           "35|never|unlimited"},
          {"SELECT id, download_manual, in_inbox FROM episodes WHERE id > 40 ORDER BY id", "41|1|0\n42|0|1"},
          {"SELECT count(*) FROM episodes WHERE in_inbox = 1 AND id IN (SELECT episode_id FROM queue)", "0"}}});
    // Step 8->9: only episodes with chapters get the migration time.
    cases.push_back(
        {8,
         "INSERT INTO episodes (id, podcast_id, title, audio_url, chapters_json) VALUES"
         " (51, 3, 'null', 'u51', NULL), (52, 3, 'empty', 'u52', ''), (53, 3, 'list', 'u53', '[]'),"
         " (54, 3, 'some', 'u54', '[{\"start_ms\":0,\"title\":\"Intro\"}]');",
         {{"SELECT id, typeof(chapters_checked_at),"
           " coalesce(abs(chapters_checked_at - strftime('%s', 'now')) < 120, 'none')"
           " FROM episodes WHERE id > 50 ORDER BY id",
           "51|null|none\n52|null|none\n53|null|none\n54|integer|1"}}});
    // Step 10->11: the sequence source is seeded once.
    cases.push_back({10, "", {{"SELECT next FROM sync_seq", "1"}}});
    // Step 12->13: every outbox row was first seen when it changed.
    cases.push_back({12,
                     "INSERT INTO sync_outbox (entity, entity_key, op, payload, changed_at, seq) VALUES"
                     " ('queue', 'k1', 'upsert', '{}', 1700000000, 1), ('queue', 'k2', 'delete', '{}', 1700000100, 2);",
                     {{"SELECT entity_key, first_seen FROM sync_outbox ORDER BY seq", "k1|1700000000\nk2|1700000100"}}});
    // Step 15->16: the old sync account's password is deleted under the trimmed
    // name and all seven of its settings go.
    const char* sync_settings =
        "INSERT INTO settings (key, value) VALUES ('sync_server', 's'), ('sync_password', 'p'),"
        " ('sync_device', 'd'), ('sync_subscriptions_ts', '1'), ('sync_episodes_ts', '2'),"
        " ('sync_subscriptions_snapshot', '[]');";
    // The name is surrounded by a space, a no-break space and a tab, so trimming must handle more
    // than ASCII blanks for the hook and the log line to get plain "alice". Six settings from
    // sync_settings plus sync_user make the seven that must go.
    cases.push_back({15,
                     (std::string(sync_settings) +
                      "INSERT INTO settings (key, value) VALUES ('sync_user', ' \u00a0alice\t');"),
                     {{"SELECT key FROM settings ORDER BY key", "volume"}},
                     {"alice"},
                     {},
                     {"INFO gpodder wird entfernt; Zugangsdaten für 'alice' werden gelöscht"}});
    // A name of blanks is empty after trimming: no password is deleted and nothing is logged, yet
    // the settings still go.
    cases.push_back({15, "INSERT INTO settings (key, value) VALUES ('sync_user', '   '), ('sync_device', 'd');",
                     {{"SELECT key FROM settings ORDER BY key", "volume"}}});
    // Without any sync_user row the outcome is the same as with a blank one.
    cases.push_back({15, sync_settings, {{"SELECT key FROM settings ORDER BY key", "volume"}}});
    // Step 17->18: the local directory key's secret is deleted, both settings go.
    cases.push_back({17,
                     "INSERT INTO settings (key, value) VALUES ('podcastindex_key', ' K123 '),"
                     " ('podcastindex_secret', 's');",
                     {{"SELECT key FROM settings ORDER BY key", "volume"}},
                     {},
                     {"K123"},
                     {"INFO Podcast Index läuft jetzt über den Server; lokaler Schlüssel wird gelöscht"}});
    // A secret without its key gives the hook nothing to delete, but the setting is still removed.
    cases.push_back({17, "INSERT INTO settings (key, value) VALUES ('podcastindex_secret', 's');",
                     {{"SELECT key FROM settings ORDER BY key", "volume"}}});
    // Step 24->25: the old server address setting goes.
    cases.push_back({24, "INSERT INTO settings (key, value) VALUES ('server_url', 'https://old.example');",
                     {{"SELECT key FROM settings ORDER BY key", "volume"}}});
    return cases;
}

// Every older version, filled with rows, must reach 25 with the exact schema,
// its rows carried over and the data changed only as the steps say.
TEST(DbMigrationTest, EveryOlderVersionMigratesWithItsData) {
    for (const auto& c : migration_cases()) {
        // All cases run in one test body, so the trace tells which one a failure belongs to. A
        // failed ASSERT ends the whole test and skips the remaining cases, while a failed EXPECT
        // lets them run.
        SCOPED_TRACE("from version " + std::to_string(c.from) + ": " + c.fill);
        TempDir dir;
        auto path = dir / "t.db";
        build_at(path, c.from);
        // A file at version 0 has no tables to fill, so that case checks only the version, the
        // schema, the hooks and the log.
        if (c.from > 0) {
            auto db = connect(path);
            // Confirms that build_at stopped where it was told to; otherwise a case could start
            // from another version and pass without trying its step.
            ASSERT_EQ(rows(db, "PRAGMA user_version"), std::to_string(c.from));
            ASSERT_TRUE(db.execute_batch(common_fill(c.from) + c.fill));
        }
        Cleanups cleanups;
        // The capture begins after build_at has run its own steps, so only messages from the open
        // under test are compared.
        LogCapture log("tidelark_core::db");
        auto opened = db::open(connect(path), cleanups.hooks());
        ASSERT_TRUE(opened) << opened.error().text;
        auto& db = *opened;
        EXPECT_EQ(rows(db, "PRAGMA user_version"), "25");
        EXPECT_EQ(schema_listing(db), SCHEMA_25);
        if (c.from > 0) {
            EXPECT_EQ(rows(db, "SELECT id, title, feed_url FROM podcasts WHERE id = 3"),
                      "3|Common|https://common.example/feed");
            EXPECT_EQ(rows(db, "SELECT id, podcast_id, title, audio_url, description, last_position"
                               " FROM episodes WHERE id = 11"),
                      "11|3|Ep eleven|https://common.example/11.mp3|harbour news|4000");
            EXPECT_EQ(rows(db, "SELECT value FROM settings WHERE key = 'volume'"), "0.5");
            // Files from version 1 got no queue row, so the migrated queue must be empty for them.
            EXPECT_EQ(rows(db, "SELECT episode_id, position FROM queue WHERE episode_id = 11"),
                      c.from >= 2 ? "11|1" : "");
            // Episodes written before and after the full-text index are found.
            EXPECT_EQ(rows(db, "SELECT rowid FROM episodes_fts WHERE episodes_fts MATCH 'harbour'"), "11");
        }
        // For example, podcast 35 with the unknown choice 'weekly' must end as 'never', just like
        // 'off' and NULL. Episode 41, both queued and in the inbox, must leave the inbox, while
        // the unqueued 42 stays. Episode 53 with the chapter list '[]' counts as having no
        // chapters and gets no check time.
        for (const auto& [query, expected] : c.expect) EXPECT_EQ(rows(db, query), expected) << query;
        EXPECT_EQ(cleanups.sync_passwords, c.sync_passwords);
        EXPECT_EQ(cleanups.directory_secrets, c.directory_secrets);
        EXPECT_EQ(log.lines(), c.db_log);
    }
}

// The rebuild of version 4 must copy every podcast, episode and queue row with
// its id, drop the title constraints and keep the foreign keys working.
TEST(DbMigrationTest, RebuildFromVersionThreeKeepsRowsAndIds) {
    TempDir dir;
    auto path = dir / "t.db";
    build_at(path, 3);
    {
        // One episode has nearly all columns filled and the other is mostly NULL, so both lost
        // values and NULLs turned into defaults would show. The chapters_json and chapters_url
        // values differ, which reveals a copy that swaps them.
        auto db = connect(path);
        ASSERT_TRUE(db.execute_batch(
            "INSERT INTO podcasts (id, title, feed_url, last_updated, created_at, updated_at) VALUES"
            " (1, 'Same', 'https://a.example/feed', 'Mon', '2020-01-01 00:00:00', '2020-01-02 00:00:00'),"
            " (2, 'Other', 'https://b.example/feed', NULL, '2020-02-01 00:00:00', '2020-02-02 00:00:00');"
            "INSERT INTO episodes (id, podcast_id, title, audio_url, description, published, duration,"
            " last_position, play_count, last_played, is_favorite, is_played, downloaded, created_at, updated_at,"
            " guid, in_inbox, transcript_url, chapters_json, chapters_url) VALUES"
            " (5, 1, 'Ep', 'https://a.example/5.mp3', 'desc', 'Tue', 60000, 0, 2, '2021-01-01T00:00:00+00:00',"
            "  1, 1, 1, '2020-03-01 00:00:00', '2020-03-02 00:00:00', 'g5', 1, 'https://a.example/5.vtt', '[]',"
            "  'https://a.example/5.json'),"
            " (7, 2, 'Ep', 'https://b.example/7.mp3', NULL, NULL, 0, 0, 0, NULL, 0, 0, 0,"
            "  '2020-04-01 00:00:00', '2020-04-02 00:00:00', NULL, 0, NULL, NULL, NULL);"
            "INSERT INTO queue (episode_id, position, added_at) VALUES (5, 1, '2020-05-01 00:00:00'),"
            " (7, 2, '2020-05-02 00:00:00');"));
    }
    auto opened = db::open(connect(path), Cleanups().hooks());
    ASSERT_TRUE(opened) << opened.error().text;
    auto& db = *opened;
    // The dates are fixed and long past because created_at and updated_at default to the current
    // time. A copy that left them out would fill in today's date and fail here.
    EXPECT_EQ(rows(db, "SELECT id, title, feed_url, last_updated, created_at, updated_at FROM podcasts ORDER BY id"),
              "1|Same|https://a.example/feed|Mon|2020-01-01 00:00:00|2020-01-02 00:00:00\n"
              "2|Other|https://b.example/feed|NULL|2020-02-01 00:00:00|2020-02-02 00:00:00");
    // (in_inbox of the queued episode 5 is cleared later, by the step to version 8)
    EXPECT_EQ(rows(db, "SELECT id, podcast_id, title, audio_url, description, published, duration, last_position,"
                       " play_count, last_played, is_favorite, is_played, downloaded, download_path, created_at,"
                       " updated_at, guid, in_inbox, transcript_url, chapters_url, chapters_json"
                       " FROM episodes ORDER BY id"),
              "5|1|Ep|https://a.example/5.mp3|desc|Tue|60000|0|2|2021-01-01T00:00:00+00:00|1|1|1|NULL|"
              "2020-03-01 00:00:00|2020-03-02 00:00:00|g5|0|https://a.example/5.vtt|https://a.example/5.json|[]\n"
              "7|2|Ep|https://b.example/7.mp3|NULL|NULL|0|0|0|NULL|0|0|0|NULL|"
              "2020-04-01 00:00:00|2020-04-02 00:00:00|NULL|0|NULL|NULL|NULL");
    EXPECT_EQ(rows(db, "SELECT episode_id, position, added_at FROM queue ORDER BY position"),
              "5|1|2020-05-01 00:00:00\n7|2|2020-05-02 00:00:00");
    // Titles may repeat now, across podcasts and within one.
    ASSERT_TRUE(db.execute_batch("INSERT INTO podcasts (id, title, feed_url) VALUES (3, 'Same', 'https://c.example');"
                                 "INSERT INTO episodes (id, podcast_id, title, audio_url) VALUES (8, 1, 'Ep', 'x');"));
    // The foreign keys follow the renamed tables: deleting a podcast removes its
    // episodes and their queue rows.
    ASSERT_TRUE(db.execute_batch("DELETE FROM podcasts WHERE id = 1;"));
    // Episode 8 was added to podcast 1 just above, so it goes together with episode 5. The queue
    // row of 5 is removed one level further down, through the deleted episode.
    EXPECT_EQ(rows(db, "SELECT id FROM episodes ORDER BY id"), "7");
    EXPECT_EQ(rows(db, "SELECT episode_id FROM queue"), "7");
    EXPECT_EQ(rows(db, "PRAGMA foreign_key_check"), "");
}

// A file of a newer program is refused with the exact text and left as it was.
TEST(DbOpenTest, NewerSchemaIsRefusedAndTheFileUntouched) {
    TempDir dir;
    auto path = dir / "t.db";
    {
        auto db = connect(path);
        ASSERT_TRUE(db.execute_batch("CREATE TABLE future (x TEXT); INSERT INTO future VALUES ('kept');"
                                     "PRAGMA user_version = 26;"));
    }
    auto read_file = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The bytes are read after the writing connection has closed. Comparing the whole file also
    // catches a change to the header alone: switching to WAL is stored there, so the version must
    // be checked before the journal mode is set.
    const std::string before = read_file();
    Cleanups cleanups;
    auto opened = db::open(connect(path), cleanups.hooks());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text,
              "Die Datenbank stammt aus einer neueren TideLark-Version (Schema 26, unterstützt wird 25)");
    EXPECT_EQ(read_file(), before);
    // SQLite puts this file next to the database when a connection works in WAL mode, so its
    // absence shows that the refused open left no trace beside the file either.
    EXPECT_FALSE(std::filesystem::exists(dir / "t.db-wal"));
}

// Without FTS5 a new file still reaches 25: one warning, no full-text table,
// no triggers (which would break every episode insert).
TEST(DbOpenTest, WithoutFullTextSearchTheMigrationWarnsAndGoesOn) {
    TempDir dir;
    auto connection = connect(dir / "t.db");
    ASSERT_EQ(sqlite3_drop_modules(connection.handle(), nullptr), SQLITE_OK);  // as a build without FTS5
    LogCapture log("tidelark_core::db");
    // Modules are registered per connection, so this same connection must be handed over; a newly
    // opened one would have FTS5 again.
    auto opened = db::open(std::move(connection), Cleanups().hooks());
    ASSERT_TRUE(opened) << opened.error().text;
    auto& db = *opened;
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"WARN Volltextindex nicht verfügbar, Suche nutzt LIKE: no such module: fts5"});
    EXPECT_EQ(rows(db, "PRAGMA user_version"), "25");
    // The pattern also covers the storage tables of the index, such as episodes_fts_data, so a
    // half-created index would be noticed.
    EXPECT_EQ(rows(db, "SELECT type, name FROM sqlite_master WHERE name LIKE 'episodes_fts%' OR type = 'trigger'"), "");
    EXPECT_TRUE(db.execute_batch("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'u');"
                                 "INSERT INTO episodes (podcast_id, title, audio_url) VALUES (1, 'E', 'a');"));
}

// The sabotage creates in advance what the step itself is going to create, so the step's own
// statement collides with it.
struct FailingStepCase {
    std::int64_t from;
    const char* sabotage;  // makes a statement of the step fail
    const char* error;     // SQLite's message
};

// A failing step ends the open with SQLite's error; a step in an explicit
// transaction leaves nothing of itself behind, and the version stays.
TEST(DbMigrationTest, FailingStepIsRolledBackAndReported) {
    // The expected message names the colliding object, which ties the failure to the intended
    // statement. A column need not exist at version 25 to be useful here: normalize_loudness is
    // added by the step from 19 and is gone from the final schema.
    const FailingStepCase cases[] = {
        {3, "CREATE TABLE podcasts_v4 (x);", "table podcasts_v4 already exists"},
        {7, "ALTER TABLE episodes ADD COLUMN auto_download_pending INTEGER;",
         "duplicate column name: auto_download_pending"},
        {8, "ALTER TABLE episodes ADD COLUMN chapters_checked_at INTEGER;", "duplicate column name: chapters_checked_at"},
        {10, "ALTER TABLE episodes ADD COLUMN server_episode_id TEXT;", "duplicate column name: server_episode_id"},
        // Steps made of plain ALTER statements: a half-done step would leave a
        // column behind that makes every later open fail on "duplicate column".
        {4, "ALTER TABLE episodes ADD COLUMN sync_dirty INTEGER;", "duplicate column name: sync_dirty"},
        {19, "ALTER TABLE podcasts ADD COLUMN normalize_loudness INTEGER;",
         "duplicate column name: normalize_loudness"},
        {22, "ALTER TABLE episodes ADD COLUMN image_url TEXT;", "duplicate column name: image_url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("from version " + std::to_string(c.from));
        TempDir dir;
        auto path = dir / "t.db";
        build_at(path, c.from);
        std::string before;
        {
            auto db = connect(path);
            ASSERT_TRUE(db.execute_batch(common_fill(c.from) + c.sabotage));
            // The snapshot is taken after the sabotage, which must itself survive the failed open.
            // Selecting * means a column left behind by a half-done step changes the row text as
            // well as the schema listing.
            before = schema_listing(db) + rows(db, "SELECT * FROM podcasts") + rows(db, "SELECT * FROM episodes");
        }
        auto opened = db::open(connect(path), Cleanups().hooks());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text, c.error);
        EXPECT_EQ(opened.error().kind, Error::Kind::Database);
        // A new connection sees only what was committed to the file, so the checks below judge the
        // state that the next start of the program would find.
        auto db = connect(path);
        // With the version unchanged, a later open begins with the same step again, which is why
        // the step must leave nothing behind.
        EXPECT_EQ(rows(db, "PRAGMA user_version"), std::to_string(c.from));
        EXPECT_EQ(schema_listing(db) + rows(db, "SELECT * FROM podcasts") + rows(db, "SELECT * FROM episodes"),
                  before);
    }
}

}  // namespace
