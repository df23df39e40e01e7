// A refresh of one hostile feed: 1,000,000 small items (about 110 MB) served
// by a loopback feed host in a child process, fetched by the feed job and
// stored through the window's handlers into an empty library, as the window's
// job-poll timer pumps them every 100 ms. Prints the wall time from the start
// of the job to the applied result, the peak resident memory of the process
// in that span, the longest time one pump kept the window's thread, and
// how many episodes were stored.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/ui/state/ui_state.h"
#include "app/ui/testing/fakes.h"
#include "bench/support/child_feed_host.h"
#include "bench/support/large_library.h"
#include "core/library/library.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;

constexpr int ITEMS = 1'000'000;

class BenchState final : public ui::UiState {
public:
    using UiState::UiState;
    void play_queue_head(const HeadAction&) override {}
    void ensure_loudness_analysis(std::int64_t, MeasureSource) override {}
};

std::string huge_feed() {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Riesig</title>"
        "<link>https://huge.example/</link><description>Ein Feed mit einer Million Folgen</description>\n";
    out.reserve(static_cast<std::size_t>(ITEMS) * 112);
    char item[256];
    for (int i = 0; i < ITEMS; ++i) {
        const int n = std::snprintf(item, sizeof item,
                                    "<item><title>Folge %d</title><guid>huge-%d</guid><enclosure "
                                    "url=\"https://cdn.huge.example/%d.mp3\"/></item>\n",
                                    i, i, i);
        out.append(item, static_cast<std::size_t>(n));
    }
    out += "</channel></rss>\n";
    return out;
}

}  // namespace

int main() {
    bench::ChildFeedHost host([] { return bench::ChildFeedHost::Documents{{"/huge.xml", huge_feed()}}; });
    if (host.base_url().empty()) {
        std::fprintf(stderr, "feed host: no child process\n");
        return 1;
    }
    testing::TempDir dir;
    auto opened = library::open_at(dir.path() / "tidelark.db");
    if (!opened) {
        std::fprintf(stderr, "open: %s\n", opened.error().text.c_str());
        return 1;
    }
    auto* view = new ui::testing::FakeView();
    ui::UiPorts ports{std::unique_ptr<ui::View>(view),
                      std::make_unique<ui::testing::FakeDialogs>(),
                      std::make_unique<ui::testing::FakeNotifier>(),
                      std::make_unique<ui::testing::FakeBrowser>(),
                      std::make_unique<ui::testing::FakeClipboard>(),
                      std::make_unique<ui::testing::FakeClock>(),
                      std::make_unique<ui::RuntimeSpawner>()};
    BenchState state(std::move(*opened), std::move(ports), nullptr, 1);

    const RefreshPlan plan{{host.base_url() + "/huge.xml"}, std::nullopt};
    bench::reset_peak_memory();
    bench::Stopwatch total;
    state.start_feed_refresh(plan, FeedJobMode{FeedJobMode::Refresh{.automatic = false}});
    double longest_ms = 0;
    while (state.feed_or_sync_busy || !state.pending_messages.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bench::Stopwatch pump;
        state.drain_messages();
        longest_ms = std::max(longest_ms, pump.ms());
    }
    const double total_ms = total.ms();
    bench::print_figure("refresh_huge_feed_total", total_ms, "ms");
    bench::print_figure("refresh_huge_feed_peak", bench::megabytes(bench::peak_memory_bytes()), "MB");
    bench::print_figure("refresh_huge_feed_longest_stall", longest_ms, "ms");
    bench::print_figure("refresh_huge_feed_episodes", static_cast<double>(bench::count_episodes(state.library)), "episodes");
    std::fprintf(stderr, "said: %s\n", view->status(ui::StatusField::Announcement).c_str());
    return 0;
}
