/*
 * Runs the open-time maintenance against a library in a temporary directory: rows go in as plain
 * SQL, files and links are laid out on disk, one maintenance function runs, and the rows, files
 * and captured log lines are then compared with what is expected. The fixture opens the library by
 * path, which runs no maintenance, so a test sees only the effect of its own call. The last test
 * stands outside the fixture because it has to open a library both ways itself.
 */
#include "core/library/maintenance.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/db/reads.h"
#include "core/db/setting.h"
#include "core/download/download.h"
#include "core/settings/settings.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::LogCapture;
using tidelark::testing::ScopedEnv;
using tidelark::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Makes a one-byte file, creating the parent folders first; an existing file is cut back to that
// one byte. The stream is a temporary, so the file is closed when the statement ends.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('x');
}

class Maintenance : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before the import runs: the import finds config.ini through this variable,
        // in the same share/TideLark folder that holds the database here.
        env.set("XDG_DATA_HOME", (dir / "share").string());
        auto opened = library::open_at(dir / "share" / "TideLark" / "tidelark.db");
        ASSERT_TRUE(opened) << opened.error().text;
        lib.emplace(std::move(*opened));
        downloads = dir / "downloads";
        fs::create_directories(downloads);
        // The reconcile and the scan read the folder from this setting, so it has to be the same
        // path that name() builds its files from.
        ASSERT_TRUE(settings::set_download_folder(lib->db, downloads.string()));
    }
    db::Db& db() { return lib->db; }
    // A fatal assertion leaves only this helper, not the test that called it; the test goes on
    // with whatever rows exist.
    void exec(const std::string& sql) { ASSERT_TRUE(db().execute_batch(sql)) << sql; }
    // Returns a value, so it cannot use a fatal assertion. A missing row or failed read is
    // recorded and a default Episode handed back, which keeps the caller from reading through an
    // empty optional.
    Episode episode(std::int64_t id) {
        auto e = db::episode(db(), id);
        EXPECT_TRUE(e && *e);
        return e && *e ? **e : Episode{};
    }
    // The audio address is one of the inputs of the name, so it has to match the audio_url written
    // into the rows below.
    fs::path name(const std::string& podcast, const std::string& title, std::int64_t id, bool with_id) {
        return download::file_name(downloads, podcast, title, "https://x/e.mp3", with_id, id);
    }

    // Members are destroyed in reverse order: the library goes first, and the directory that holds
    // its files goes last.
    TempDir dir;
    ScopedEnv env;
    std::optional<Library> lib;
    fs::path downloads;
};

// ---- download reconcile ----

// Files that moved are re-linked under their download names (with the id
// suffix first), vanished ones are cleared and counted; files still at their
// stored path, episodes of unsubscribed podcasts and episodes that were never
// downloaded are left alone.
TEST_F(Maintenance, ReconcileRelinksMovedFilesAndClearsVanishedOnes) {
    // Lies outside the download folder on purpose: a file under its stored path counts wherever
    // that path leads.
    const fs::path kept = dir / "elsewhere" / "kept.mp3";
    touch(kept);
    touch(name("Tech Talk", "Moved", 2, true));
    touch(name("Tech Talk", "Undated", 3, true));
    touch(name("Tech Talk", "Old name", 4, false));
    // Each row stands for one outcome. Most carry auto_download_pending = 1 as a tell-tale: it
    // stays 1 in a row the reconcile did not write and turns 0 in one it re-linked or cleared.
    exec(R"(INSERT INTO podcasts (id, title, feed_url, subscribed) VALUES (1, 'Tech Talk', 'f1', 1), (2, 'Gone', 'f2', 0);
        INSERT INTO episodes (id, podcast_id, title, audio_url, downloaded, download_path, download_manual,
                              downloaded_at, auto_download_pending) VALUES
          (1, 1, 'Kept', 'https://x/e.mp3', 1, ')" + kept.string() + R"(', 1, 100, 1),
          (2, 1, 'Moved', 'https://x/e.mp3', 1, '/nowhere/a.mp3', 1, 200, 1),
          (3, 1, 'Undated', 'https://x/e.mp3', 1, NULL, 0, NULL, 1),
          (4, 1, 'Old name', 'https://x/e.mp3', 1, '/nowhere/b.mp3', 0, 400, 0),
          (5, 1, 'Vanished', 'https://x/e.mp3', 1, '/nowhere/c.mp3', 1, 500, 1),
          (6, 2, 'Unsubscribed', 'https://x/e.mp3', 1, '/nowhere/d.mp3', 1, 600, 1),
          (7, 1, 'Never', 'https://x/e.mp3', 0, NULL, 0, NULL, 1);)");
    // Taken before the run, so a download time filled in by the reconcile cannot be smaller.
    const auto before = std::time(nullptr);
    auto cleared = library::reconcile_downloads(*lib);
    ASSERT_TRUE(cleared) << cleared.error().text;
    // Only episode 5 counts: 1 stays, 2 to 4 are re-linked, and 6 and 7 are not looked at.
    EXPECT_EQ(*cleared, 1);

    auto e1 = episode(1);
    EXPECT_EQ(e1.download_path, kept.string());
    EXPECT_TRUE(e1.auto_download_pending);  // untouched row

    auto e2 = episode(2);
    EXPECT_TRUE(e2.downloaded);
    EXPECT_EQ(e2.download_path, name("Tech Talk", "Moved", 2, true).string());
    EXPECT_TRUE(e2.download_manual);
    // Re-linking keeps the manual flag and an existing download time, 200 here; it changes the
    // path and drops the pending mark.
    EXPECT_EQ(e2.downloaded_at, 200);
    EXPECT_FALSE(e2.auto_download_pending);

    auto e3 = episode(3);
    EXPECT_EQ(e3.download_path, name("Tech Talk", "Undated", 3, true).string());
    // This row had no download time, so re-linking supplies the current one.
    ASSERT_TRUE(e3.downloaded_at);
    EXPECT_GE(*e3.downloaded_at, before);

    // No file with the id suffix exists for this episode, so the match comes from the second name
    // tried.
    EXPECT_EQ(episode(4).download_path, name("Tech Talk", "Old name", 4, false).string());

    auto e5 = episode(5);
    EXPECT_FALSE(e5.downloaded);
    EXPECT_FALSE(e5.download_path);
    EXPECT_FALSE(e5.download_manual);
    EXPECT_FALSE(e5.downloaded_at);
    EXPECT_FALSE(e5.auto_download_pending);

    // Its file is missing as well, so the row survives only because its podcast is not subscribed.
    auto e6 = episode(6);
    EXPECT_TRUE(e6.downloaded);
    EXPECT_EQ(e6.download_path, "/nowhere/d.mp3");
    EXPECT_TRUE(episode(7).auto_download_pending);
}

// An unmounted drive must not wipe every download record: with the folder
// gone (or not a folder) nothing changes and a warning says why.
TEST_F(Maintenance, ReconcileChangesNothingWhenTheFolderIsGone) {
    exec(R"(INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'f1');
        INSERT INTO episodes (id, podcast_id, title, audio_url, downloaded, download_path, downloaded_at) VALUES
          (1, 1, 'E', 'https://x/e.mp3', 1, '/media/stick/P/E.mp3', 100);)");
    touch(dir / "a-file");
    // The first path does not exist; the second exists but is a regular file, so a mere existence
    // check would let it pass.
    for (const fs::path& folder : {dir / "unmounted", dir / "a-file"}) {
        ASSERT_TRUE(settings::set_download_folder(db(), folder.string()));
        // A new capture for each folder, so the count of one line below holds for each pass by
        // itself.
        LogCapture log("tidelark_core::library");
        auto cleared = library::reconcile_downloads(*lib);
        ASSERT_TRUE(cleared) << cleared.error().text;
        EXPECT_EQ(*cleared, 0);
        auto e = episode(1);
        EXPECT_TRUE(e.downloaded);
        EXPECT_EQ(e.download_path, "/media/stick/P/E.mp3");
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind with position 0 can match only at the start, which makes this a prefix check;
        // whatever follows the prefix is left open.
        EXPECT_EQ(lines[0].rfind("WARN Download-Ordner " + folder.string() + " nicht lesbar", 0), 0u) << lines[0];
    }
}

// ---- partial-download clean-up ----

// Only "*.part" regular files directly inside the folders of known podcasts
// go; the download folder may be shared, so nothing else is touched, and no
// link leads the clean-up out of the folder.
TEST_F(Maintenance, ScanRemovesOnlyPartialDownloadsOfKnownPodcasts) {
    exec("INSERT INTO podcasts (id, title, feed_url, subscribed) VALUES (1, 'Tech: Talk', 'f1', 1), "
         "(2, 'Linked', 'f2', 1), (3, 'Old', 'f3', 0);");
    const fs::path tech = downloads / "Tech_ Talk";  // the safe title of "Tech: Talk"
    const fs::path outside = dir / "outside";
    touch(outside / "victim.part");
    touch(outside / "target.mp3");
    // The link sits exactly where the folder of podcast "Linked" is expected. If the scan followed
    // it, outside/victim.part would be deleted.
    fs::create_symlink(outside, downloads / "Linked");

    struct Case {
        fs::path path;
        bool removed;
    };
    const std::vector<Case> cases = {
        {tech / "Folge 1 [1].mp3.part", true},
        {tech / "x.part", true},
        {downloads / "Old" / "y.part", true},   // unsubscribed podcasts are known too
        {tech / "..part", true},                 // its last dot is not the first character
        {tech / ".part", false},
        {tech / "x.PART", false},
        {tech / "x.part.mp3", false},
        {tech / "Folge 1 [1].mp3", false},
        {tech / "deeper" / "z.part", false},
        {downloads / "loose.part", false},
        {downloads / "Other program" / "its.part", false},
        {outside / "victim.part", false},       // behind the link "Linked"
    };
    for (const auto& c : cases) touch(c.path);
    // Both entries have the right ending but are not regular files. They stay out of the table,
    // whose loop would turn them into plain files through touch().
    fs::create_directories(tech / "folder.part");
    fs::create_symlink(outside / "target.mp3", tech / "link.part");

    LogCapture log("tidelark_core::library");
    library::scan_download_folder(*lib);
    for (const auto& c : cases) EXPECT_EQ(!fs::exists(c.path), c.removed) << c.path;
    EXPECT_TRUE(fs::is_directory(tech / "folder.part"));
    // Checked as a link, since fs::exists would follow it and report on target.mp3 instead.
    EXPECT_TRUE(fs::is_symlink(tech / "link.part"));
    EXPECT_TRUE(fs::exists(outside / "target.mp3"));
    // Four is the number of table rows marked true; the folder and the link do not add to it.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO 4 unvollständige Download-Datei(en) entfernt"}));

    // A second run finds nothing and says nothing.
    LogCapture quiet("tidelark_core::library");
    // Entries such as ".part", "folder.part" and "link.part" are still there, so silence also
    // shows that skipped entries are not counted.
    library::scan_download_folder(*lib);
    EXPECT_TRUE(quiet.lines().empty());
}

// ---- legacy settings import ----

// Only the three keys are taken, only into settings that have no row yet,
// byte-exact section and key names, the first occurrence winning.
TEST_F(Maintenance, ImportLegacySettingsTable) {
    // `before` holds the rows written ahead of the import and `after` the rows expected from it,
    // where nullopt means no row at all, unlike an empty string.
    struct Case {
        const char* name;
        std::string ini;
        std::map<std::string, std::string> before;
        std::map<std::string, std::optional<std::string>> after;
    };
    const std::string bom = "\xEF\xBB\xBF";
    // Some rows test more than their name says. In "other keys ignored", volume is a known key but
    // under the wrong section. In "not UTF-8", the bad byte is in volume, yet speed is not taken
    // either: the file is refused as a whole.
    const std::vector<Case> cases = {
        {"empty library", "[Player]\nspeed = 1.5\nvolume=80\n", {}, {{"speed", "1.5"}, {"volume", "80"}}},
        {"speed already set", "[Player]\nspeed = 1.5\nvolume=80\n", {{"speed", "2"}},
         {{"speed", "2"}, {"volume", "80"}}},
        {"an empty row counts as set", "[Player]\nvolume=80\n", {{"volume", ""}}, {{"volume", ""}}},
        {"names are case-sensitive", "[player]\nspeed=1.5\n[Player]\nSpeed=2\n", {},
         {{"speed", std::nullopt}}},
        {"comment text stays in the value", "[General]\ndownload_folder = /srv/pod ; alt\n", {},
         {{"download_folder", "/srv/pod ; alt"}}},
        {"byte-order mark hides the first header", bom + "[Player]\nspeed=1.5\n", {}, {{"speed", std::nullopt}}},
        {"first occurrence wins", "[Player]\nspeed=1.5\nspeed=2\n", {}, {{"speed", "1.5"}}},
        {"other keys ignored", "[Player]\nlanguage=en\n[General]\nvolume=3\n", {},
         {{"language", std::nullopt}, {"volume", std::nullopt}}},
        {"not UTF-8", "[Player]\nspeed=1.5\nvolume=\xFF\n", {}, {{"speed", std::nullopt}}},
    };
    const fs::path ini = dir / "share" / "TideLark" / "config.ini";
    for (const auto& c : cases) {
        // Also removes the download_folder row written by SetUp, which would otherwise block the
        // case that imports that key.
        exec("DELETE FROM settings;");
        for (const auto& [k, v] : c.before) ASSERT_TRUE(db::write_setting(db(), k, v));
        std::ofstream(ini, std::ios::binary) << c.ini;
        library::import_legacy_settings(*lib);
        for (const auto& [k, v] : c.after) {
            auto got = db::setting(db(), k);
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, v) << c.name << ": " << k;
        }
        EXPECT_TRUE(fs::exists(ini)) << c.name;  // never moved or deleted
    }
}

// The default open runs the maintenance; a library opened by path does not.
TEST(MaintenanceAtOpen, OnlyTheDefaultOpenRunsIt) {
    TempDir dir;
    ScopedEnv env;
    // The default open picks its own folders, so each variable is pointed into the temporary
    // directory to keep it off the real user's data.
    env.set("XDG_DATA_HOME", (dir / "share").string()).set("HOME", dir.path().string());
    env.set("XDG_CONFIG_HOME", (dir / "config").string());
    fs::create_directories(dir / "share" / "TideLark");
    std::ofstream(dir / "share" / "TideLark" / "config.ini") << "[Player]\nvolume=80\n";

    // config.ini is already in place at this point, so the absent volume row shows that opening by
    // path did not import it.
    auto by_path = library::open_at(dir / "share" / "TideLark" / "tidelark.db");
    ASSERT_TRUE(by_path);
    auto none = db::setting(by_path->db, "volume");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Overwriting the result with an error destroys the library it held, so the first connection
    // is gone before the default open starts.
    by_path = fail(Error::message("closed"));

    auto opened = library::open();
    ASSERT_TRUE(opened) << opened.error().text;
    auto volume = db::setting(opened->db, "volume");
    ASSERT_TRUE(volume);
    EXPECT_EQ(*volume, "80");
}

}  // namespace
