// The start-up cleaning of the cover-art cache.

#include "app/ui/window/artwork_cache.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tidelark::ui {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

void write_aged(const fs::path& path, std::chrono::system_clock::time_point written) {
    std::ofstream(path) << "cover";
    fs::last_write_time(path, std::chrono::file_clock::from_sys(written));
}

// A file of 61 days goes, one of 59 days stays; a folder and a link (even to
// an old file outside) are never touched, nor is what the link points at.
TEST(ArtworkCacheTest, RemovesOnlyOldPlainFiles) {
    tidelark::testing::TempDir dir;
    const fs::path cache = dir / "artwork";
    fs::create_directories(cache / "sub");
    const auto now = std::chrono::system_clock::now();
    write_aged(cache / "0123456789abcdef", now - hours(24 * 61));
    write_aged(cache / "embedded-7", now - hours(24 * 59));
    write_aged(cache / "sub" / "old", now - hours(24 * 90));
    write_aged(dir / "outside", now - hours(24 * 90));
    fs::create_symlink(dir / "outside", cache / "link");
    fs::last_write_time(cache / "sub", std::chrono::file_clock::from_sys(now - hours(24 * 90)));

    prune_artwork_cache(cache, now);

    EXPECT_FALSE(fs::exists(cache / "0123456789abcdef"));
    EXPECT_TRUE(fs::exists(cache / "embedded-7"));
    EXPECT_TRUE(fs::exists(cache / "sub" / "old"));
    EXPECT_TRUE(fs::is_symlink(cache / "link"));
    EXPECT_TRUE(fs::exists(dir / "outside"));
}

// A missing folder and a clock before 60 days after the epoch do nothing.
TEST(ArtworkCacheTest, MissingFolderAndEarlyClock) {
    tidelark::testing::TempDir dir;
    prune_artwork_cache(dir / "missing", std::chrono::system_clock::now());
    write_aged(dir / "f", std::chrono::system_clock::time_point{});
    prune_artwork_cache(dir.path(), std::chrono::system_clock::time_point{} + hours(24));
    EXPECT_TRUE(fs::exists(dir / "f"));
}

}  // namespace
}  // namespace tidelark::ui
