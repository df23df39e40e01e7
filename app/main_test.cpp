// The real program, started as a user starts it (under the test's X display).

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

using tidelark::testing::EnvChanges;
using tidelark::testing::SpawnedProcess;
using tidelark::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tidelark::testing::read_file;

// PRAGMA user_version of the file, read without creating or changing it; -1
// when it cannot be read (yet).
int user_version(const fs::path& path) {
    if (!fs::exists(path)) return -1;
    sqlite3* db = nullptr;
    int version = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            version = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return version;
}

void make_database(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The environment of one start: the data folder and the database inside the
// test's folder, no log filter or colour from the caller's environment.
EnvChanges start_env(const fs::path& data_home, const fs::path& db) {
    return {{"XDG_DATA_HOME", data_home.string()},
            {"TIDELARK_DB", db.string()},
            {"TIDELARK_LOG", std::nullopt},
            {"TIDELARK_LOG_STYLE", std::nullopt}};
}

const std::string TIME = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";

}  // namespace

// A start with TIDELARK_DB in a missing folder chain must create the chain and
// a database at schema 25, log the banner in the exact line form into the
// data folder's log, and keep running (the main loop).
TEST(ProgramStartTest, StartsWithDatabaseOverrideAndLogsBanner) {
    TempDir dir;
    const fs::path db = dir / "a" / "b" / "lib.db";
    const fs::path log = dir / "data" / "TideLark" / "tidelark-desktop.log";
    SpawnedProcess program({tidelark::testing::program_binary()}, start_env(dir / "data", db));

    const std::regex banner("(^|\n)\\[" + TIME + " INFO  tidelark::logging\\] TideLark desktop 0\\.1\\.0 — log: " +
                            std::regex_replace(log.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "\n");
    bool ready = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!ready && !program.finished() && std::chrono::steady_clock::now() < deadline) {
        ready = user_version(db) == 25 && std::regex_search(read_file(log), banner);
        if (!ready) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(ready) << "log:\n" << read_file(log) << "\nstderr:\n" << program.stderr_text();
    // Still running: the window's main loop, not an early exit.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(program.finished()) << program.stderr_text();
    EXPECT_EQ(fs::status(log.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    program.terminate();
}

// A database from a newer program must end the start with exit code 1, the
// refusal in both messages (log and standard error, or both on standard error
// when the log cannot be opened), and the file left exactly as it was.
TEST(ProgramStartTest, NewerDatabaseEndsWithExitCodeOne) {
    const std::string refusal = "Die Datenbank stammt aus einer neueren TideLark-Version (Schema 26, unterstützt wird 25)";
    for (const bool log_writable : {true, false}) {
        SCOPED_TRACE(log_writable ? "log file" : "log on standard error");
        TempDir dir;
        const fs::path db = dir / "lib.db";
        const fs::path log = dir / "data" / "TideLark" / "tidelark-desktop.log";
        if (!log_writable) fs::create_directories(log);  // a folder in the log's place
        make_database(db, "CREATE TABLE keep(x TEXT); INSERT INTO keep VALUES ('Inhalt'); PRAGMA user_version = 26;");
        const std::string before = read_file(db);

        auto result = tidelark::testing::run_process({tidelark::testing::program_binary()}, start_env(dir / "data", db));
        EXPECT_EQ(result.exit_code(), 1) << result.stderr_text;
        EXPECT_NE(result.stderr_text.find("Konnte Datenbank nicht öffnen: " + refusal + "\n"), std::string::npos)
            << result.stderr_text;
        const std::string english = " ERROR tidelark] could not open the database: " + refusal + "\n";
        const std::string& log_text = log_writable ? read_file(log) : result.stderr_text;
        EXPECT_NE(log_text.find(english), std::string::npos) << log_text;
        EXPECT_EQ(read_file(db), before);
        EXPECT_FALSE(fs::exists(db.string() + "-wal"));
    }
}

// A second start on a library that a running program uses must leave that
// program alone: it says so on standard error and in the log, ends with exit
// code 1 before touching the library, and does not rotate the running
// program's log, however the path to the library is spelled. A start on
// another library runs beside it.
TEST(ProgramStartTest, SecondStartOnTheSameLibraryEndsAndLeavesTheFirstAlone) {
    TempDir dir;
    const fs::path db = dir / "lib.db";
    const fs::path other_db = dir / "other.db";
    const fs::path log = dir / "data" / "TideLark" / "tidelark-desktop.log";
    SpawnedProcess first({tidelark::testing::program_binary()}, start_env(dir / "data", db));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (user_version(db) != 25 && !first.finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(user_version(db), 25) << first.stderr_text();

    // A log past the rotation size: a start that may rotate would move it.
    std::ofstream(log, std::ios::app) << std::string(2'097'153, '.') << "\n";
    for (const fs::path& spelling : {db, dir / "." / "lib.db"}) {
        SCOPED_TRACE(spelling.string());
        auto second = tidelark::testing::run_process({tidelark::testing::program_binary()}, start_env(dir / "data", spelling));
        EXPECT_EQ(second.exit_code(), 1) << second.stderr_text;
        EXPECT_NE(second.stderr_text.find("TideLark läuft bereits mit dieser Bibliothek: " + spelling.string() + "\n"),
                  std::string::npos)
            << second.stderr_text;
        EXPECT_FALSE(fs::exists(tidelark::logging::rotated_path(log)));
        EXPECT_NE(read_file(log).find(" ERROR tidelark] TideLark already runs on this library: " + spelling.string() +
                                      "\n"),
                  std::string::npos);
        EXPECT_FALSE(first.finished()) << first.stderr_text();
    }

    SpawnedProcess beside({tidelark::testing::program_binary()}, start_env(dir / "data", other_db));
    while (user_version(other_db) != 25 && !beside.finished() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(user_version(other_db), 25) << beside.stderr_text();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(beside.finished()) << beside.stderr_text();
    EXPECT_FALSE(first.finished()) << first.stderr_text();
    beside.terminate();
    first.terminate();
}
