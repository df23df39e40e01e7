// Downloads and the scheduler on a real library with real download jobs
// against the loopback file host: the jobs are kept by the fake spawner and
// run on the test's thread, so each step is exact.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/command_test.h"
#include "core/download/download.h"
#include "core/library/downloads.h"
#include "core/library/maintenance.h"
#include "testing/http_server.h"
#include "testing/subprocess.h"

namespace tidelark::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tidelark::testing::HttpServer;
using tidelark::testing::Reply;

class DownloadsTest : public testing::CommandTest {
protected:
    // An episode of the show whose audio the file host serves (1,000 bytes),
    // marked as waiting for its automatic download when `waiting`.
    std::int64_t hosted(const std::string& title, bool waiting = true) {
        server.serve_bytes("/" + title + ".mp3", std::string(1000, 'x'), "audio/mpeg");
        const auto id = add_episode(show(), title, server.url("/" + title + ".mp3"));
        if (waiting) sql("UPDATE episodes SET auto_download_pending = 1 WHERE id = " + std::to_string(id));
        return id;
    }
    std::int64_t show() {
        if (!show_) show_ = add_podcast("Show", "new_episode");
        return *show_;
    }
    std::size_t running() { return state().downloads.running().size(); }
    std::size_t jobs(const char* name = "download") const { return spawner->count(name); }
    std::vector<std::string> progress_texts() const {
        auto it = view->status_history.find(StatusField::Progress);
        return it == view->status_history.end() ? std::vector<std::string>{} : it->second;
    }

    HttpServer server;
    std::optional<std::int64_t> show_;
};

// Catches more than two automatic downloads at once, a request lost after
// the first two, and a completed download not recorded.
TEST_F(DownloadsTest, ThreeAutomaticDownloadsRunTwoAtATime) {
    const auto a = hosted("a");
    const auto b = hosted("b");
    const auto c = hosted("c");
    state().run_auto_downloads();
    EXPECT_EQ(state().downloads.queued().size(), 3u);
    EXPECT_EQ(jobs(), 0u);  // only queued: the tick starts them

    state().tick();
    EXPECT_EQ(jobs(), 2u);
    EXPECT_EQ(running(), 2u);
    EXPECT_EQ(progress(), state().tr("episode.download") + "\u2026 " + stored(b).title);
    state().tick();
    EXPECT_EQ(jobs(), 2u);

    spawner->run_all();  // both report
    state().tick();      // applies them, then starts the third
    EXPECT_EQ(jobs(), 3u);
    EXPECT_TRUE(state().downloads.is_running(c));
    EXPECT_FALSE(state().downloads.is_running(a));
    for (const auto id : {a, b}) {
        const Episode e = stored(id);
        EXPECT_TRUE(e.downloaded);
        ASSERT_TRUE(e.download_path);
        EXPECT_EQ(fs::file_size(*e.download_path), 1000u);
        EXPECT_FALSE(e.auto_download_pending);
    }
    EXPECT_THAT(state().measured, ElementsAre(std::to_string(a), std::to_string(b)));
    spawner->run_all();
    state().tick();
    EXPECT_TRUE(stored(c).downloaded);
    EXPECT_EQ(progress(), state().tr("episode.download") + " \u2713 c");
    EXPECT_EQ(running(), 0u);
    EXPECT_FALSE(poll_timer->running);

    // Downloaded episodes are no longer chosen.
    state().run_auto_downloads();
    EXPECT_THAT(state().downloads.queued(), IsEmpty());
}

// Catches automatic downloads started offline, and a manual one held back.
TEST_F(DownloadsTest, OfflineQueuedRequestsWaitButAManualOneStarts) {
    hosted("a");
    const auto b = hosted("b", false);
    state().run_auto_downloads();
    state().library.online = false;
    state().tick();
    EXPECT_EQ(jobs(), 0u);
    select(b);
    state().download_selected();
    EXPECT_EQ(jobs(), 1u);
    EXPECT_EQ(said(), state().tr("episode.download") + "\u2026 b");
    EXPECT_TRUE(poll_timer->running);
    state().library.online = true;
    state().tick();
    EXPECT_EQ(jobs(), 2u);
}

// Catches a manual start that leaves the queued request (a second download
// of the same episode), a hold that survives it, and a second job for a
// running episode.
TEST_F(DownloadsTest, ManualStartTakesOverTheRequestAndTheHold) {
    const auto a = hosted("a");
    state().run_auto_downloads();
    select(a);
    state().downloads.hold_back(a);
    state().download_selected();
    EXPECT_THAT(state().downloads.queued(), IsEmpty());
    EXPECT_FALSE(state().downloads.is_held_back(a));
    EXPECT_TRUE(state().downloads.is_running(a));
    view->status_history.clear();
    state().download_selected();  // already running: nothing at all
    EXPECT_EQ(jobs(), 1u);
    EXPECT_EQ(said(), "");
}

// Catches an automatic failure that is retried by the scheduler, and one
// that takes the user's sentence in field 0.
TEST_F(DownloadsTest, FailedAutomaticDownloadIsHeldAndNeverRequeued) {
    const auto gone = add_episode(show(), "gone", server.url("/gone.mp3"));
    sql("UPDATE episodes SET auto_download_pending = 1 WHERE id = " + std::to_string(gone));
    server.serve_bytes("/gone.mp3", "<html></html>", "text/html");  // refused at once, no retries
    state().run_auto_downloads();
    state().tick();
    ASSERT_EQ(jobs(), 1u);
    spawner->run_all();
    state().set_status(StatusField::Announcement, "before");
    state().tick();
    EXPECT_TRUE(state().downloads.is_held_back(gone));
    EXPECT_THAT(progress(), ::testing::StartsWith(state().tr("error.prefix") + ": "));
    EXPECT_EQ(said(), "before");
    state().run_auto_downloads();
    state().tick();
    EXPECT_THAT(state().downloads.queued(), IsEmpty());
    EXPECT_EQ(jobs(), 1u);
    EXPECT_FALSE(stored(gone).downloaded);
}

// A queued request holds only the episode's id; catches a start with an
// address or title that changed since the request was queued, and a request
// whose episode is gone that is started, lost silently or ends the starts
// for good.
TEST_F(DownloadsTest, QueuedRequestStartsWithTheRowAsItIsThen) {
    const auto a = hosted("a");
    const auto b = hosted("b");
    const auto c = hosted("c");
    state().run_auto_downloads();
    server.serve_bytes("/moved.mp3", std::string(2000, 'y'), "audio/mpeg");
    sql("UPDATE episodes SET title = 'a moved', audio_url = '" + server.url("/moved.mp3") +
        "' WHERE id = " + std::to_string(a));
    sql("DELETE FROM episodes WHERE id = " + std::to_string(b));

    state().tick();  // a starts; b's row is gone: held back, and this tick's starts end
    EXPECT_EQ(jobs(), 1u);
    EXPECT_TRUE(state().downloads.is_running(a));
    EXPECT_EQ(state().downloads.find_running(a)->title, "a moved");
    EXPECT_TRUE(state().downloads.is_held_back(b));
    EXPECT_THAT(progress(), ::testing::StartsWith(state().tr("error.prefix") + ": "));
    EXPECT_THAT(progress(), HasSubstr(std::to_string(b)));

    state().tick();  // c goes on
    EXPECT_EQ(jobs(), 2u);
    EXPECT_TRUE(state().downloads.is_running(c));
    spawner->run_all();
    state().drain_messages();
    ASSERT_TRUE(stored(a).download_path);
    EXPECT_EQ(fs::file_size(*stored(a).download_path), 2000u);
    EXPECT_TRUE(stored(c).downloaded);
}

// Catches a failed manual download reported in the progress field only.
TEST_F(DownloadsTest, FailedManualDownloadIsAnnounced) {
    const auto gone = add_episode(show(), "gone", server.url("/gone.mp3"));
    server.serve_bytes("/gone.mp3", "<html></html>", "text/html");  // refused at once, no retries
    select(gone);
    state().download_selected();
    spawner->run_all();
    state().drain_messages();
    EXPECT_THAT(said(), ::testing::StartsWith(state().tr("error.prefix") + ": "));
    EXPECT_FALSE(state().downloads.is_held_back(gone));
}

// Catches cancel answering "nothing running" for a queued request, and
// cancel claiming success for nothing.
TEST_F(DownloadsTest, CancelQueuedRunningAndNothing) {
    const auto a = hosted("a");
    const auto b = hosted("b", false);
    state().run_auto_downloads();
    select(a);
    state().cancel_download();
    EXPECT_EQ(said(), state().tr("episode.cancel_download"));
    EXPECT_THAT(state().downloads.queued(), IsEmpty());
    select(b);
    state().cancel_download();
    EXPECT_EQ(said(), state().tr("episode.no_download"));

    // A running one is asked to stop and reports as cancelled.
    state().download_selected();
    state().cancel_download();
    EXPECT_EQ(said(), state().tr("episode.cancel_download"));
    EXPECT_TRUE(state().downloads.is_running(b));
    spawner->run_all();
    state().drain_messages();
    EXPECT_EQ(progress(), state().tr("episode.cancel_download") + " \u2014 b");
    EXPECT_FALSE(stored(b).downloaded);
    EXPECT_FALSE(state().downloads.is_running(b));
}

// Catches "already downloaded" claimed for a file that has vanished (or is a
// folder), and a second download of a file that is there.
TEST_F(DownloadsTest, AlreadyDownloadedOnlyWhenTheFileIsThere) {
    const auto a = hosted("a", false);
    const fs::path file = dir / "downloads" / "kept.mp3";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    sql("UPDATE episodes SET downloaded = 1, download_path = '" + file.string() + "' WHERE id = " + std::to_string(a));
    select(a);
    state().download_selected();
    EXPECT_EQ(said(), state().tr("episode.already_downloaded"));
    EXPECT_EQ(jobs(), 0u);

    fs::remove(file);
    fs::create_directories(file);  // a folder under the name is no download either
    state().download_selected();
    EXPECT_EQ(jobs(), 1u);
}

// Catches a delete of something not downloaded reported as done, and a
// delete that leaves the file.
TEST_F(DownloadsTest, DeleteDownload) {
    const auto a = hosted("a", false);
    select(a);
    state().download_selected();
    state().delete_download();  // running, but not downloaded
    EXPECT_EQ(said(), state().tr("episode.no_download"));
    spawner->run_all();
    state().drain_messages();
    const auto path = stored(a).download_path;
    ASSERT_TRUE(path && fs::exists(*path));
    select(a);
    state().delete_download();
    EXPECT_EQ(said(), state().tr("episode.delete_download"));
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_FALSE(stored(a).downloaded);
}

// Catches progress shown for a server that gives no length, progress for a
// download that is no longer running, and a flood of messages.
TEST_F(DownloadsTest, ProgressByTensOnlyWithAKnownLength) {
    server.on("/chunked.mp3", Reply::bytes(std::string(50'000, 'x'), "audio/mpeg").as_chunked());
    const auto a = add_episode(show(), "a", server.url("/chunked.mp3"));
    select(a);
    state().download_selected();
    spawner->run_all();
    state().drain_messages();
    ASSERT_TRUE(stored(a).downloaded);
    for (const auto& text : progress_texts()) EXPECT_THAT(text, ::testing::Not(HasSubstr("%")));

    const auto b = hosted("b", false);
    select(b);
    state().download_selected();
    spawner->run_all();
    view->status_history.clear();
    state().drain_messages();  // the progress messages, then the result
    std::vector<std::string> percents;
    for (const auto& text : progress_texts()) {
        if (text.find('%') != std::string::npos) percents.push_back(text);
    }
    ASSERT_FALSE(percents.empty());
    EXPECT_LE(percents.size(), 11u);
    EXPECT_EQ(percents.back(), state().tr("episode.download") + " 100%: b");
    EXPECT_EQ(progress(), state().tr("episode.download") + " \u2713 b");
    state().on_message(UiMessage::DownloadProgress{b, 10});  // after the result: dropped
    EXPECT_EQ(progress(), state().tr("episode.download") + " \u2713 b");
}

// The selection of automatic downloads: not the ones already known to the
// scheduler, not one whose mark a later write cleared, a newly marked one
// found without reading every episode again, and queue-only podcasts only
// with their queued episodes.
TEST_F(DownloadsTest, AutomaticSelectionFollowsTheMark) {
    const auto a = hosted("a");
    const auto b = hosted("b");
    state().run_auto_downloads();
    EXPECT_EQ(state().downloads.queued().size(), 2u);
    state().run_auto_downloads();
    EXPECT_EQ(state().downloads.queued().size(), 2u);

    ASSERT_TRUE(state().downloads.cancel(a));
    ASSERT_TRUE(state().downloads.cancel(b));
    sql("UPDATE episodes SET auto_download_pending = 0 WHERE id = " + std::to_string(a));
    const auto only = add_podcast("Only queued", "queue_added", "queue_only");
    const auto in_queue = add_episode(only, "q");
    const auto not_queued = add_episode(only, "n");
    select(in_queue);
    state().enqueue_selected(false);  // marks it through the library
    ASSERT_TRUE(library::set_auto_download_pending(state().library, not_queued));
    state().run_auto_downloads();
    std::vector<std::int64_t> queued;
    for (const auto& r : state().downloads.queued()) queued.push_back(r.episode_id);
    EXPECT_THAT(queued, ElementsAre(in_queue, b));  // podcasts in title order
}

// A download whose process ends in the middle leaves only its ".part" file,
// never a file under the final name, and the next start removes it.
TEST_F(DownloadsTest, KilledDownloadLeavesNoFinalFileAndIsCleanedUp) {
    if (const char* url = std::getenv("TIDELARK_KILLED_DOWNLOAD_URL")) {
        // The child: downloads until it is killed.
        (void)download::download_episode(url, std::getenv("TIDELARK_KILLED_DOWNLOAD_TARGET"));
        std::_Exit(0);
    }
    server.on("/slow.mp3", Reply::bytes(std::string(100'000, 'x'), "audio/mpeg").stall_body(1000));
    const auto a = add_episode(show(), "slow", server.url("/slow.mp3"));
    auto target = library::download_path_for(state().library, a);
    ASSERT_TRUE(target);
    const fs::path part = download::temp_path(*target);
    {
        tidelark::testing::SpawnedProcess child(
            {"/proc/self/exe", "--gtest_filter=DownloadsTest.KilledDownloadLeavesNoFinalFileAndIsCleanedUp"},
            {{"TIDELARK_KILLED_DOWNLOAD_URL", server.url("/slow.mp3")},
             {"TIDELARK_KILLED_DOWNLOAD_TARGET", *target}});
        for (int i = 0; i < 200 && !(fs::exists(part) && fs::file_size(part) >= 1000); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(part));
        child.terminate();
    }
    server.release_stalls();
    EXPECT_FALSE(fs::exists(*target));
    library::scan_download_folder(state().library);
    EXPECT_FALSE(fs::exists(part));
}

}  // namespace
}  // namespace tidelark::ui
