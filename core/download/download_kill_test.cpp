// A download whose process is killed in the middle: nothing may be left
// under the final name (a player would take a truncated file for the
// episode), and the unfinished ".part" file goes at the next start's scan.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/download/download.h"
#include "core/library/maintenance.h"
#include "core/settings/settings.h"
#include "testing/http_server.h"
#include "testing/library_fixture.h"
#include "testing/subprocess.h"

namespace tidelark {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* URL_ENV = "TIDELARK_TEST_KILL_URL";
constexpr const char* TARGET_ENV = "TIDELARK_TEST_KILL_TARGET";

// Not a test of its own: the process that is killed while it downloads.
TEST(DownloadKillChild, Run) {
    const char* url = std::getenv(URL_ENV);
    const char* target = std::getenv(TARGET_ENV);
    if (url == nullptr || target == nullptr) GTEST_SKIP() << "runs only as the child of DownloadKillTest";
    (void)download::download_episode(url, target);
    std::_Exit(0);
}

class DownloadKillTest : public testing::LibraryTest {};

TEST_F(DownloadKillTest, AKilledDownloadLeavesNoFinalFileAndItsPartGoesAtTheNextScan) {
    testing::HttpServer host;
    host.on("/ep.mp3", testing::Reply::bytes(std::string(4'000'000, 'a')).throttle(200'000));
    const fs::path downloads = dir / "downloads";
    const fs::path folder = downloads / "Alpha Cast";
    fs::create_directories(folder);
    const fs::path target = folder / "ep.mp3";
    exec("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'Alpha Cast', 'https://a.example/feed')");
    ASSERT_TRUE(settings::set_download_folder(db(), downloads.string()));

    testing::SpawnedProcess child({"/proc/self/exe", "--gtest_filter=DownloadKillChild.Run"},
                                  {{URL_ENV, host.url("/ep.mp3")}, {TARGET_ENV, target.string()}});
    const fs::path part = download::temp_path(target);
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::error_code ec;
    while (!(fs::exists(part, ec) && fs::file_size(part, ec) > 100'000)) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the download never started";
        ASSERT_FALSE(child.finished()) << "the download ended before it could be killed";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    const auto ended = child.wait();
    EXPECT_EQ(ended.term_signal(), SIGKILL);

    EXPECT_FALSE(fs::exists(target)) << "a truncated file stands under the final name";
    EXPECT_TRUE(fs::exists(part));

    library::scan_download_folder(*lib);
    EXPECT_FALSE(fs::exists(part)) << "the unfinished download survived the start-up scan";
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace tidelark
