#include "core/paths.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::ScopedEnv;
using tidelark::testing::TempDir;
namespace fs = std::filesystem;

// The data folder must follow XDG_DATA_HOME, treat an empty value as unset,
// and fall back to ~/.local/share; a wrong folder loses the user's library.
TEST(PathsTest, DataFolderFollowsXdgDataHome) {
    struct Case {
        std::optional<std::string> xdg_data_home;
        fs::path expected;
    };
    const Case cases[] = {
        {"/srv/data", "/srv/data/TideLark"},
        {"", "/home/ute/.local/share/TideLark"},
        {std::nullopt, "/home/ute/.local/share/TideLark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg_data_home.value_or("<unset>"));
        ScopedEnv env;
        env.set("HOME", "/home/ute").set("XDG_DATA_HOME", c.xdg_data_home);
        EXPECT_EQ(paths::data_dir(), c.expected);
        EXPECT_EQ(paths::artwork_dir(), c.expected / "artwork");
        EXPECT_EQ(paths::embedded_cover_path(-42), c.expected / "artwork" / "embedded--42.cover");
        EXPECT_EQ(paths::embedded_cover_path(7), c.expected / "artwork" / "embedded-7.cover");
    }
}

// The default download folder comes from the XDG Downloads entry as the
// xdg-user-dirs tools write it ($HOME expanded, XDG_CONFIG_HOME honoured);
// an entry that is missing or malformed falls back to the home folder.
TEST(PathsTest, DefaultDownloadFolderReadsUserDirs) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // user-dirs.dirs content; none: no file
        bool in_xdg_config_home;
        fs::path expected;  // relative to the home folder unless absolute
    };
    const Case cases[] = {
        {"home relative", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
         false, "Downloads/TideLark"},
        {"absolute, escaped quote", "XDG_DOWNLOAD_DIR=\"/srv/my \\\"dl\\\"/\"\n", false, "/srv/my \"dl\"/TideLark"},
        {"config home honoured", "XDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n", true, "Heruntergeladen/TideLark"},
        {"home itself", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", false, "TideLark"},
        {"relative value ignored", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", false, "TideLark"},
        {"no entry", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", false, "TideLark"},
        {"no file", std::nullopt, false, "TideLark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path home = dir / "home";
        const fs::path config = c.in_xdg_config_home ? dir / "cfg" : home / ".config";
        fs::create_directories(config);
        if (c.file) std::ofstream(config / "user-dirs.dirs") << *c.file;
        ScopedEnv env;
        env.set("HOME", home.string());
        env.set("XDG_CONFIG_HOME", c.in_xdg_config_home ? std::optional(config.string()) : std::nullopt);
        EXPECT_EQ(paths::default_download_dir(), c.expected.is_absolute() ? c.expected : home / c.expected);
    }
}
