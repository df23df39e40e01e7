#include "core/library/library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/open.h"
#include "core/library/downloads.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::TempDir;

namespace {

std::int64_t user_version(db::Db& db) {
    auto s = db.prepare_uncached("PRAGMA user_version");
    EXPECT_TRUE(s && *s->step());
    return s->column_int64(0);
}

// Runs the rest of the test with the process's current directory set to `dir`.
class ChangeDir {
public:
    explicit ChangeDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ChangeDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// Sets an environment variable for the test's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A path in a missing folder chain must get the chain created, and the handle
// comes up migrated, with no system language, an empty history and online.
TEST(LibraryOpenTest, OpenAtCreatesTheFolderChain) {
    TempDir dir;
    auto path = dir / "a/b/lib.db";
    auto lib = library::open_at(path);
    ASSERT_TRUE(lib) << lib.error().text;
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(user_version(lib->db), 25);
    EXPECT_FALSE(lib->system_language);
    ASSERT_TRUE(lib->history);
    EXPECT_TRUE(lib->history->episode_ids.empty());
    EXPECT_TRUE(lib->online);
    EXPECT_TRUE(lib->db.record_changes);
}

// A bare file name opens in the current directory and creates no folder.
TEST(LibraryOpenTest, OpenAtBareFileNameCreatesNoFolder) {
    TempDir dir;
    ChangeDir here(dir.path());
    auto lib = library::open_at("lib.db");
    ASSERT_TRUE(lib) << lib.error().text;
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.is_directory()) << entry.path();
        ++entries;
    }
    EXPECT_GE(entries, 1);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "lib.db"));
}

// A parent that cannot be created (a file stands in its way) fails the open
// with a file-system error instead of opening somewhere else.
TEST(LibraryOpenTest, OpenAtFailsWhenTheFolderCannotBeCreated) {
    TempDir dir;
    { std::ofstream(dir / "blocker") << "x"; }
    auto lib = library::open_at(dir / "blocker/sub/lib.db");
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().kind, Error::Kind::FileSystem);
    EXPECT_NE(lib.error().text.find("blocker"), std::string::npos) << lib.error().text;
}

// A file of a newer program fails the open with the refusal text, which the
// program entry reports before it ends.
TEST(LibraryOpenTest, OpenAtRefusesANewerSchema) {
    TempDir dir;
    {
        auto raw = db::Db::open_file(dir / "lib.db");
        ASSERT_TRUE(raw && raw->execute_batch("PRAGMA user_version = 26;"));
    }
    auto lib = library::open_at(dir / "lib.db");
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().text,
              "Die Datenbank stammt aus einer neueren TideLark-Version (Schema 26, unterstützt wird 25)");
}

// A library file written before the download indexes existed gets them at
// the next open, and the download policy's read and the first read of the
// automatic-download marks are then served by an index alone (a column of a
// read missing from its index, or a condition that no longer implies the
// index's, would send it back to the episode rows).
TEST(LibraryOpenTest, OpenAddsTheDownloadIndexesThatCoverTheirReads) {
    TempDir dir;
    {
        auto raw = db::Db::open_file(dir / "lib.db");
        ASSERT_TRUE(raw);
        auto migrated = db::open(std::move(*raw));
        ASSERT_TRUE(migrated);
        auto index = migrated->prepare_uncached(
            "SELECT count(*) FROM sqlite_master WHERE name IN "
            "('idx_episodes_download_policy', 'idx_episodes_auto_download_pending')");
        ASSERT_TRUE(index && *index->step());
        ASSERT_EQ(index->column_int64(0), 0);
    }
    for (int open = 0; open < 2; ++open) {
        auto lib = library::open_at(dir / "lib.db");
        ASSERT_TRUE(lib) << lib.error().text;
        const std::pair<std::string_view, std::string> reads[] = {
            {library::DOWNLOADS_FOR_POLICY, "USING COVERING INDEX idx_episodes_download_policy"},
            {library::AUTO_DOWNLOAD_MARKED, "USING COVERING INDEX idx_episodes_auto_download_pending"},
        };
        for (const auto& [sql, step] : reads) {
            auto plan = lib->db.prepare_uncached("EXPLAIN QUERY PLAN " + std::string(sql));
            ASSERT_TRUE(plan);
            std::string steps;
            while (*plan->step()) steps += plan->column_text(3) + "\n";
            EXPECT_NE(steps.find(step), std::string::npos) << sql << "\n" << steps;
        }
    }
}

// The moved handle keeps its connection and history (the UI state takes it over).
TEST(LibraryOpenTest, LibraryMovesWithItsConnection) {
    TempDir dir;
    auto lib = library::open_at(dir / "lib.db");
    ASSERT_TRUE(lib);
    lib->history->episode_ids.push_back(7);
    Library moved = std::move(*lib);
    EXPECT_EQ(user_version(moved.db), 25);
    EXPECT_EQ(moved.history->episode_ids.size(), 1u);
}

// The default open puts tidelark.db into the data folder, creates that folder
// for its owner only, and takes the system language from the locale.
TEST(LibraryOpenTest, DefaultOpenUsesThePrivateDataFolder) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "share").string());
    ScopedEnv language("LANGUAGE", "en_GB:de");
    auto lib = library::open();
    ASSERT_TRUE(lib) << lib.error().text;
    auto folder = dir / "share/TideLark";
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "tidelark.db"));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(lib->system_language, Language::English);
}

struct LocaleCase {
    std::map<std::string, std::string> env;
    std::optional<Language> expected;
};

// The first preferred language decides; C/POSIX and unknown languages give none.
TEST(LibraryOpenTest, SystemLanguageFromTheLocaleVariables) {
    const LocaleCase cases[] = {
        {{{"LANGUAGE", "en_GB:de_DE"}, {"LANG", "de_DE.UTF-8"}}, Language::English},
        {{{"LANGUAGE", "pt_BR:de"}}, std::nullopt},           // first entry only
        {{{"LANG", "de_DE.UTF-8"}}, Language::German},
        {{{"LC_ALL", "en-US"}, {"LANG", "de_DE"}}, Language::English},
        {{{"LC_MESSAGES", "de@euro"}, {"LANG", "en_US"}}, Language::German},
        {{{"LANG", "DE"}}, Language::German},
        {{{"LANG", "C"}}, std::nullopt},
        {{{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}}, std::nullopt},
        {{{"LANG", "C.UTF-8"}}, std::nullopt},
        {{{"LANGUAGE", ""}, {"LANG", "de_AT"}}, Language::German},  // empty counts as unset
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto lookup = [&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        std::string label;
        for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
        EXPECT_EQ(library::system_language(lookup), c.expected) << label;
    }
}

}  // namespace
