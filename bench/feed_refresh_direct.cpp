// A refresh without an account on the generated large library (1,000
// podcasts × 100 episodes): 200 of its podcasts are served by a loopback feed
// host, each feed about 1 MB with 500 episodes, and refreshed as the window
// does it: the feed job started by `start_feed_refresh` on the task runtime,
// its messages taken by the window's message pump every 100 ms (as the
// job-poll timer does) and as they arrive (as the window's waker does). The views are not refilled (the fake view does
// nothing), so the figures are those of the refresh alone. Prints the wall
// time from the start of the job to the applied result, the longest single
// pump (the longest stretch the window's thread spent on the refresh at
// once), the window's thread's time over all pumps, and the peak resident
// memory of the process in that span. The feed host runs in a child process
// of its own, so that its 200 copies of the feeds are not counted as the
// program's.
//
// Two refreshes run: the first finds every episode of the 200 feeds new
// (their items are not among the generated ones), the second finds the same
// feeds again and nothing new, as a periodic refresh mostly does.
//
// With a folder argument, the library generated there by an earlier run is
// copied instead of generated anew.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/state/ui_state.h"
#include "app/ui/testing/fakes.h"
#include "bench/support/child_feed_host.h"
#include "bench/support/feed_generator.h"
#include "bench/support/large_library.h"
#include "core/db/db.h"
#include "core/library/library.h"
#include "core/library/refresh.h"
#include "core/runtime/heap.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;

constexpr int FEEDS = 200;
constexpr int ITEMS = 500;
constexpr std::size_t FEED_BYTES = 1'000'000;

int failed(const char* what, const std::string& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.c_str());
    return 1;
}

class BenchState final : public ui::UiState {
public:
    using UiState::UiState;
    void play_queue_head(const HeadAction&) override {}
    void ensure_loudness_analysis(std::int64_t, MeasureSource) override {}
};

}  // namespace

int main(int argc, char** argv) {
    runtime::fix_heap_thresholds();  // as the program does
    // Before anything starts a thread of its own.
    bench::ChildFeedHost host([] {
        bench::ChildFeedHost::Documents feeds;
        const std::string feed = bench::generate_podcast_feed(ITEMS, FEED_BYTES);
        for (int i = 1; i <= FEEDS; ++i) feeds.emplace_back("/feeds/" + std::to_string(i) + ".xml", feed);
        return feeds;
    });
    if (host.base_url().empty()) return failed("feed host", "no child process");

    testing::TempDir dir;
    auto opened = bench::open_large_library(dir.path(), {.kept = argc > 1 ? argv[1] : nullptr});
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    Library lib = std::move(opened->library);

    // The first 200 podcasts (by id) move to the loopback host.
    RefreshPlan plan;
    {
        auto move = lib.db.prepare_uncached("UPDATE podcasts SET feed_url = ?2 WHERE id = ?1");
        if (!move) return failed("move", move.error().text);
        for (int i = 1; i <= FEEDS; ++i) {
            const std::string url = host.base_url() + "/feeds/" + std::to_string(i) + ".xml";
            (void)move->reset();
            move->bind_all(std::int64_t{i}, url);
            if (auto done = move->step(); !done) return failed("move", done.error().text);
            plan.direct_feeds.push_back(url);
        }
    }

    auto* view = new ui::testing::FakeView();
    auto* notifier = new ui::testing::FakeNotifier();
    ui::UiPorts ports{std::unique_ptr<ui::View>(view),
                      std::make_unique<ui::testing::FakeDialogs>(),
                      std::unique_ptr<ui::Notifier>(notifier),
                      std::make_unique<ui::testing::FakeBrowser>(),
                      std::make_unique<ui::testing::FakeClipboard>(),
                      std::make_unique<ui::testing::FakeClock>(),
                      std::make_unique<ui::RuntimeSpawner>()};
    BenchState state(std::move(lib), std::move(ports), nullptr, 1);
    std::mutex wake_mutex;
    std::condition_variable wake;
    bool woken = false;
    state.ui_receiver.set_waker([&] {
        {
            std::lock_guard lock(wake_mutex);
            woken = true;
        }
        wake.notify_one();
    });

    for (const char* run : {"first", "again"}) {
        const auto before = bench::count_episodes(state.library);
        notifier->shown.clear();
        bench::reset_peak_memory();
        const double base_mb = bench::megabytes(bench::peak_memory_bytes());
        bench::Stopwatch total;
        state.start_feed_refresh(plan, FeedJobMode{FeedJobMode::Refresh{.automatic = false}});
        // The window's pump, until the result has been applied: at the
        // job-poll timer's turn every 100 ms, or at once when a message
        // arrives while none waits, as the window's waker does. Each pump is
        // one stretch of the window's thread: the longest is what a key or a
        // screen reader's request could meet.
        double pumps_ms = 0;
        double longest_ms = 0;
        while (state.feed_or_sync_busy || !state.pending_messages.empty()) {
            {
                std::unique_lock lock(wake_mutex);
                wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return woken; });
                woken = false;
            }
            bench::Stopwatch pump;
            state.drain_messages();
            pumps_ms += pump.ms();
            longest_ms = std::max(longest_ms, pump.ms());
        }
        const double total_ms = total.ms();
        const double peak_mb = bench::megabytes(bench::peak_memory_bytes());
        const std::string said = view->status(ui::StatusField::Announcement);
        if (said.find("Error") != std::string::npos) return failed("refresh", said);
        const std::string name = std::string("refresh_200_direct_") + run;
        bench::print_figure(name + "_total", total_ms, "ms");
        bench::print_figure(name + "_longest_stall", longest_ms, "ms");
        bench::print_figure(name + "_window_thread", pumps_ms, "ms");
        bench::print_figure(name + "_new_episodes", static_cast<double>(bench::count_episodes(state.library) - before),
                            "episodes");
        bench::print_figure(name + "_peak", peak_mb, "MB");
        bench::print_figure(name + "_resident_before", base_mb, "MB");
        bench::print_figure(name + "_downloads_queued", static_cast<double>(state.downloads.queued().size()),
                            "episodes");
        // The next refresh is a periodic one with nothing waiting: the
        // automatic downloads the first one queued count as done.
        if (auto done = state.library.db.execute_batch(
                "UPDATE episodes SET auto_download_pending = 0 WHERE auto_download_pending = 1");
            !done) {
            return failed("downloads", done.error().text);
        }
        state.library.auto_download_waiting.emplace();
        state.downloads = ui::DownloadQueue();
    }
    return 0;
}
