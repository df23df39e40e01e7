/*
 * Runs the three media jobs directly on the test thread against a local server, then reads their
 * messages back in call order. Because each job has returned before the next starts, all messages
 * are already queued and the reads need no waiting.
 */
#include "app/jobs/media_jobs.h"

#include <gtest/gtest.h>

#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace tidelark::jobs {
namespace {

using ui::UiMessage;

// Each job sends exactly its one message with the fields in place; a swapped `manual` or a lost path would
// record a download wrongly.
TEST(MediaJobs, EachJobSendsItsOneMessage) {
    testing::HttpServer server;
    server.serve_bytes("/ep.mp3", "audio bytes", "audio/mpeg");
    server.serve_bytes("/page.mp3", "<html>", "text/html");
    testing::TempDir dir;
    auto [tx, rx] = ui::make_ui_channel();

    // Automatic is true here and false in the refused download, so the inverted `manual` field is
    // checked both ways.
    DownloadJobInput ok{7, server.url("/ep.mp3"), dir / "P/ep [7].mp3", "Folge", true, nullptr, {}};
    download_job(ok, JobGuard(tx, JobKind::Download{7}));
    // The server answers this one with an HTML page, which must come back as an error and not as a
    // stored file.
    DownloadJobInput refused{8, server.url("/page.mp3"), dir / "P/page [8].mp3", "Seite", false, nullptr, {}};
    download_job(refused, JobGuard(tx, JobKind::Download{8}));
    // With neither a chapters address nor a source there is nothing to look in; the expected
    // result is an empty list, not an error.
    chapters_job({9, std::nullopt, std::nullopt, false}, JobGuard(tx, JobKind::Chapters{9}));
    embedded_cover_job({server.url("/ep.mp3"), false, "/covers/x", 10}, tx);

    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    const auto& done = std::get<UiMessage::DownloadFinished>(first->value);
    EXPECT_EQ(done.title, "Folge");
    EXPECT_EQ(done.path, dir / "P/ep [7].mp3");
    ASSERT_TRUE(done.result);
    EXPECT_FALSE(done.result->cancelled);
    EXPECT_EQ(done.episode_id, 7);
    EXPECT_FALSE(done.manual);

    auto second = rx.try_recv();
    ASSERT_TRUE(second);
    const auto& failed = std::get<UiMessage::DownloadFinished>(second->value);
    EXPECT_EQ(failed.path, dir / "P/page [8].mp3");
    ASSERT_FALSE(failed.result);
    // Position 0 from this search means the text starts with the phrase; whatever follows it is
    // left open.
    EXPECT_EQ(failed.result.error().rfind("Das ist keine Audiodatei", 0), 0u);
    EXPECT_TRUE(failed.manual);

    auto third = rx.try_recv();
    ASSERT_TRUE(third);
    const auto& chapters = std::get<UiMessage::ChaptersLoaded>(third->value);
    ASSERT_TRUE(chapters.result);
    EXPECT_TRUE(chapters.result->empty());
    EXPECT_EQ(chapters.episode_id, 9);

    auto fourth = rx.try_recv();
    ASSERT_TRUE(fourth);
    const auto& cover = std::get<UiMessage::EmbeddedCoverFound>(fourth->value);
    EXPECT_EQ(cover.source, server.url("/ep.mp3"));
    EXPECT_EQ(cover.cover_path, "/covers/x");
    // The served bytes hold no picture, yet the message still arrives with its source and cover
    // path.
    EXPECT_FALSE(cover.picture);
    EXPECT_EQ(cover.episode_id, 10);

    EXPECT_FALSE(rx.try_recv());  // no JobAborted after a reported job
}

}  // namespace
}  // namespace tidelark::jobs
