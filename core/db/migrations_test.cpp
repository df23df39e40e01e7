#include <sqlite3.h>

#include <gtest/gtest.h>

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

db::Db connect(const std::filesystem::path& path) {
    auto db = db::Db::open_file(path);
    if (!db) throw std::runtime_error(db.error().text);
    return std::move(*db);
}

// Every row of `sql`, columns joined by "|" (NULL as "NULL"), rows by "\n".
std::string rows(db::Db& db, const std::string& sql) {
    auto stmt = db.prepare_uncached(sql);
    if (!stmt) return "ERROR " + stmt.error().text;
    std::string out;
    for (;;) {
        auto row = stmt->step();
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

std::string normalise_sql(std::string sql) {
    std::string out;
    bool blank = false;
    for (char c : sql) {
        if (c == '"') continue;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            blank = true;
            continue;
        }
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
    auto objects = db.prepare_uncached(
        "SELECT type, name, tbl_name, coalesce(sql, '') AS sql FROM sqlite_master "
        "WHERE name NOT LIKE 'sqlite_autoindex%' ORDER BY type, name");
    if (!objects) return "ERROR " + objects.error().text;
    while (objects->step().value_or(false)) {
        std::string type = objects->column_text(0);
        std::string name = objects->column_text(1);
        std::string table = objects->column_text(2);
        std::string sql = objects->column_text(3);
        if (type == "table" && sql.rfind("CREATE VIRTUAL TABLE", 0) == 0) {
            out << "virtual " << normalise_sql(sql) << "\n";
        } else if (type == "table") {
            out << "table " << name << "\n";
            out << rows(db, "SELECT '  ' || name || ' ' || type || iif(\"notnull\", ' NOT NULL', '') || "
                            "coalesce(' DEFAULT ' || dflt_value, '') || iif(pk, ' PK' || pk, '') "
                            "FROM pragma_table_info('" + name + "') ORDER BY cid")
                << "\n";
            auto fks = rows(db, "SELECT '  FK ' || \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') ' || "
                                "on_delete FROM pragma_foreign_key_list('" + name + "')");
            if (!fks.empty()) out << fks << "\n";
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
    EXPECT_EQ(rows(db, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(rows(db, "PRAGMA journal_mode"), "wal");
    EXPECT_TRUE(db.record_changes);
}

// A negative user_version (never written by the program) must not skip steps.
TEST(DbOpenTest, NegativeVersionStartsFromTheBeginning) {
    TempDir dir;
    {
        auto raw = connect(dir / "t.db");
        ASSERT_TRUE(raw.execute_batch("PRAGMA user_version = -3;"));
    }
    auto db = open_new(dir);
    EXPECT_EQ(rows(db, "PRAGMA user_version"), "25");
    EXPECT_EQ(schema_listing(db), SCHEMA_25);
}

}  // namespace
