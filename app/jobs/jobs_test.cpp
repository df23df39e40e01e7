#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/jobs/generation.h"
#include "app/jobs/job_guard.h"
#include "app/jobs/job_kind.h"
#include "app/jobs/ui_channel.h"
#include "app/jobs/ui_message.h"
#include "core/runtime/runtime.h"
#include "testing/log_capture.h"

namespace tidelark::jobs {
namespace {

using namespace std::chrono_literals;
using ui::UiMessage;

std::vector<JobKind> aborted_kinds(std::vector<UiMessage>& messages) {
    std::vector<JobKind> kinds;
    for (auto& m : messages) {
        if (auto* a = std::get_if<UiMessage::JobAborted>(&m.value)) kinds.push_back(a->kind);
    }
    return kinds;
}

// Collects messages until `count` have arrived or time runs out.
std::vector<UiMessage> receive(ui::UiReceiver& rx, std::size_t count) {
    std::vector<UiMessage> out;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (auto m = rx.recv_for(50ms)) out.push_back(std::move(*m));
    }
    return out;
}

// Catches: a kind printed without its number, or with the wrong name, in the
// log line that names an aborted job.
TEST(JobKind, DebugTextNamesTheKindAndItsNumber) {
    const std::vector<std::pair<JobKind, std::string>> cases = {
        {JobKind::Fetch{}, "Fetch"},
        {JobKind::Sync{}, "Sync"},
        {JobKind::Search{}, "Search"},
        {JobKind::Chapters{7}, "Chapters(7)"},
        {JobKind::Transcript{-1}, "Transcript(-1)"},
        {JobKind::Download{42}, "Download(42)"},
        {JobKind::Measure{9007199254740993}, "Measure(9007199254740993)"},
        {JobKind::Playback{18446744073709551615u}, "Playback(18446744073709551615)"},
    };
    for (const auto& [kind, text] : cases) {
        EXPECT_EQ(kind.debug_text(), text);
        EXPECT_EQ(fmt::format("{}", kind), text);
    }
    EXPECT_NE(JobKind(JobKind::Download{1}), JobKind(JobKind::Measure{1}));
}

// Catches: variants reordered, which would send results to the wrong arm of
// the pump.
TEST(UiMessage, VariantsKeepTheirOrder) {
    EXPECT_EQ(std::variant_size_v<UiMessage::Value>, 20u);
    EXPECT_EQ(UiMessage(UiMessage::FeedJobFinished{}).value.index(), 0u);
    EXPECT_EQ(UiMessage(UiMessage::DownloadProgress{}).value.index(), 2u);
    EXPECT_EQ(UiMessage(UiMessage::MeasureProgress{}).value.index(), 7u);
    EXPECT_EQ(UiMessage(UiMessage::SyncStage{}).value.index(), 13u);
    EXPECT_EQ(UiMessage(UiMessage::Connectivity{true}).value.index(), 15u);
    EXPECT_EQ(UiMessage(UiMessage::WatchEnded{}).value.index(), 16u);
    EXPECT_EQ(UiMessage(UiMessage::JobAborted{JobKind::Fetch{}}).value.index(), 17u);
    EXPECT_EQ(UiMessage(UiMessage::FeedsFetched{}).value.index(), 18u);
    EXPECT_EQ(UiMessage(UiMessage::FeedsStored{}).value.index(), 19u);
}

// Catches: a stale result taken for the current one.
TEST(Generation, OnlyTheNewestValueIsCurrent) {
    Generation playback;
    const auto first = playback.advance();
    const auto second = playback.advance();
    EXPECT_FALSE(playback.is_current(first));
    EXPECT_TRUE(playback.is_current(second));
    EXPECT_EQ(playback.current(), second);
}

// Catches: a job that reports and is then also counted as aborted, or a lost
// result, when many jobs run at once.
TEST(JobGuard, HundredJobsYieldExactlyHundredMessages) {
    testing::LogCapture log("tidelark::jobs");
    auto [tx, rx] = ui::make_ui_channel();
    {
        runtime::Runtime rt;
        for (int i = 0; i < 100; ++i) {
            JobGuard guard(tx, JobKind::Download{i});
            auto job = [i, guard = std::move(guard)]() mutable {
                (void)guard.report(UiMessage::DownloadProgress{i, 100});
            };
            if (i % 2 == 0) {
                rt.spawn(std::move(job));
            } else {
                rt.spawn_blocking(std::move(job));
            }
        }
        auto messages = receive(rx, 100);
        EXPECT_EQ(messages.size(), 100u);
        EXPECT_TRUE(aborted_kinds(messages).empty());
    }
    tx = ui::UiSender();
    EXPECT_FALSE(rx.try_recv().has_value());
    EXPECT_TRUE(log.lines().empty());
}

// Catches: an exception escaping the job (ending the program) or ending it
// without the abort that frees the window's mark.
TEST(JobGuard, ThrowingJobLogsAndAbortsOnce) {
    testing::LogCapture log("tidelark::jobs");
    testing::LogCapture crash_log("tidelark::logging");
    auto [tx, rx] = ui::make_ui_channel();
    runtime::Runtime rt;
    rt.spawn_blocking([guard = JobGuard(tx, JobKind::Download{42})] {
        throw std::runtime_error("Verbindung verloren");
    });
    auto messages = receive(rx, 1);
    rt.shutdown();
    for (auto& m : rx.drain()) messages.push_back(std::move(m));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(aborted_kinds(messages), std::vector<JobKind>{JobKind::Download{42}});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR background job Download(42) ended without a result"});
    EXPECT_EQ(crash_log.lines(), std::vector<std::string>{"ERROR panic on thread rt-blocking: Verbindung verloren"});
}

// Catches: a reported guard sending an abort after the result.
TEST(JobGuard, ReportedGuardSendsNothing) {
    testing::LogCapture log("tidelark::jobs");
    auto [tx, rx] = ui::make_ui_channel();
    {
        JobGuard guard(tx, JobKind::Fetch{});
        guard.mark_reported();
    }
    {
        JobGuard guard(tx, JobKind::Chapters{3});
        JobGuard moved(std::move(guard));
        ASSERT_TRUE(moved.report(UiMessage::ChaptersLoaded{std::vector<Chapter>{}, 3}).has_value());
    }
    auto messages = rx.drain();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].value.index(), 3u);
    EXPECT_TRUE(log.lines().empty());
}

// Catches: a guard that throws or blocks when the window is already gone.
TEST(JobGuard, AbortAfterTheWindowIsGoneIsDroppedQuietly) {
    testing::LogCapture log("tidelark::jobs");
    auto [tx, rx] = ui::make_ui_channel();
    { auto gone = std::move(rx); }
    { JobGuard guard(tx, JobKind::Sync{}); }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR background job Sync ended without a result"});
    auto back = ui::send_message(tx, UiMessage::Connectivity{true});
    EXPECT_FALSE(back.has_value());
}

// Catches: shutdown waiting on guarded jobs (window close hangs), or guarded
// jobs cancelled at shutdown aborting twice or not at all.
TEST(JobGuard, ShutdownAbortsEachGuardedJobOnceWithinASecond) {
    testing::LogCapture log("tidelark::jobs");
    auto [tx, rx] = ui::make_ui_channel();
    auto rt = std::make_unique<runtime::Runtime>();
    const runtime::ShutdownToken token = rt->token();
    std::promise<void> sleeping, blocked;

    // Sleeps between retries, like a download after a failed attempt.
    rt->spawn_blocking([token, &sleeping, guard = JobGuard(tx, JobKind::Download{42})]() mutable {
        sleeping.set_value();
        if (token.sleep_for(60s)) (void)guard.report(UiMessage::DownloadProgress{42, 1});
    });
    // Blocked in a stalled transfer whose progress callback polls the token.
    rt->spawn_blocking([token, &blocked, guard = JobGuard(tx, JobKind::Fetch{})]() mutable {
        blocked.set_value();
        while (!token.stop_requested()) std::this_thread::sleep_for(5ms);
    });
    // Waiting on a timer, as an asynchronous retry would.
    rt->spawn_after(60s, [guard = JobGuard(tx, JobKind::Measure{5})]() mutable {
        (void)guard.report(UiMessage::MeasureFinished{5, tl::unexpected(std::string("nie"))});
    });
    sleeping.get_future().wait();
    blocked.get_future().wait();

    const auto start = std::chrono::steady_clock::now();
    rt->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    auto messages = rx.drain();
    auto kinds = aborted_kinds(messages);
    EXPECT_EQ(messages.size(), 3u);
    std::map<std::string, int> count;
    for (const auto& k : kinds) ++count[k.debug_text()];
    EXPECT_EQ(count, (std::map<std::string, int>{{"Download(42)", 1}, {"Fetch", 1}, {"Measure(5)", 1}}));
    rt.reset();
    EXPECT_TRUE(rx.drain().empty());
}

}  // namespace
}  // namespace tidelark::jobs
