// Speed and memory of the main window on the large generated library (1,000
// podcasts × 100 episodes, 300 queued, 500 in the inbox): time until the
// window is shown, a full refill of lists and tree, a refill that finds
// nothing changed, a view reload, the expansion of a podcast, and the peak
// memory of the process (no web view).
// Prints "name: value unit" lines.
//
// Run under a display: xvfb-run -a build/bench/bench_window [folder]
// With a folder, a library generated there by an earlier run is reused.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/ui/main_window.h"
#include "app/ui/state/ui_state.h"
#include "app/ui/window/wx_view.h"
#include "bench/support/large_library.h"
#include "bench/support/wx_start.h"
#include "core/db/listings.h"
#include "core/library/library.h"
#include "testing/temp_dir.h"

using namespace tidelark;

namespace {


void pump() {
    for (int i = 0; i < 3; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
    }
}

// Prints the median and the worst of `runs` timings of `body`.
template <class F>
void median_and_worst(const std::string& name, int runs, F&& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        bench::Stopwatch clock;
        body(i);
        times.push_back(clock.ms());
    }
    std::sort(times.begin(), times.end());
    bench::print_figure(name + "_median", times[times.size() / 2], "ms");
    bench::print_figure(name + "_worst", times.back(), "ms");
}

}  // namespace

int main(int argc, char** argv) {
    const bench::LibraryFolder folder(argc, argv);
    const std::filesystem::path& root = folder.path();
    auto generated = bench::reuse_or_generate_large_library(root);
    if (!generated) {
        fmt::print(stderr, "library: {}\n", generated.error().text);
        return 1;
    }
    setenv("XDG_DATA_HOME", generated->data_home.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // The figures are the window's own; the web view's are bench_ui_detail_pane's.
    setenv("TIDELARK_NO_WEBVIEW", "1", 1);

    static char name[] = "bench_window";
    if (!tidelark::bench::start_wx(name)) return 1;

    auto opened = library::open_at(generated->database);
    if (!opened) {
        fmt::print(stderr, "open: {}\n", opened.error().text);
        return 1;
    }
    bench::reset_peak_memory();
    bench::Stopwatch shown_clock;
    ui::BuiltWindow window = ui::build_main_window_parts(std::move(*opened));
    wxFrame* frame = window.view->widgets().frame;
    while (!frame->IsShownOnScreen() && shown_clock.ms() < 30'000) pump();
    bench::print_figure("window_shown", shown_clock.ms(), "ms");
    for (int i = 0; i < 20; ++i) pump();

    // A full refill: the lists with other rows, the tree with other rows
    // (the filter alternates, so each fill rebuilds).
    median_and_worst("refill_full", 5, [&](int run) {
        window.cell->enter([&](ui::UiState& state) {
            window.view->queue_list().refill({});
            window.view->inbox_list().refill({});
            state.library_filter = run % 2 == 0 ? 2 : 0;
            window.view->refresh_queue_list(state);
            window.view->fill_library_tree(state);
            window.view->refresh_inbox_list(state);
        });
    });

    // Nothing changed: texts compared, nothing rebuilt.
    median_and_worst("refill_unchanged", 9, [&](int) {
        window.cell->enter([&](ui::UiState& state) {
            window.view->refresh_queue_list(state);
            window.view->fill_library_tree(state);
            window.view->refresh_inbox_list(state);
        });
    });

    // The view reload reads the podcasts again before the same refill.
    median_and_worst("reload_views", 3,
                     [&](int) { window.cell->enter([](ui::UiState& state) { state.reload_views(); }); });
    // Expanding a podcast: its episodes are read (the first time since the
    // reload) and its items added, as the tree's expanding handler does.
    std::vector<std::int64_t> podcast_ids;
    window.cell->enter([&](ui::UiState& state) {
        for (std::size_t i = 0; i < state.podcasts.size() && podcast_ids.size() < 9; i += 97) {
            podcast_ids.push_back(*state.podcasts[i].id);
        }
    });
    median_and_worst("expand_podcast", static_cast<int>(podcast_ids.size()), [&](int run) {
        window.cell->enter(
            [&](ui::UiState& state) { state.refresh_tree_episodes(podcast_ids[static_cast<std::size_t>(run)]); });
    });
    bench::print_figure("window_peak", bench::megabytes(bench::peak_memory_bytes()), "MB");

    // The inbox after a first refresh of the whole library: every episode but
    // the queued ones in it. The list rebuilt from other rows, timed until the
    // window's loop is idle again; the longest stretch the loop could not
    // answer is what a screen reader waits.
    window.cell->enter([](ui::UiState& state) {
        (void)state.library.db.execute_batch(
            "CREATE TEMP TABLE bench_inbox AS SELECT id FROM episodes WHERE in_inbox = 1;"
            "UPDATE episodes SET in_inbox = 1;");
    });
    median_and_worst("inbox_large_read", 3, [&](int) {
        window.cell->enter([](ui::UiState& state) {
            (void)db::inbox(state.library.db, db::EpisodeDetail::WithoutDescription);
        });
    });
    std::vector<double> stretches;
    median_and_worst("inbox_large_refill", 3, [&](int) {
        window.cell->enter([&](ui::UiState& state) {
            window.view->inbox_list().refill({});
            bench::Stopwatch stretch;
            window.view->refresh_inbox_list(state);
            stretches.push_back(stretch.ms());
        });
        // Later turns of the loop (a list filled in steps, GTK measuring rows).
        for (int i = 0; i < 200; ++i) {
            bench::Stopwatch turn;
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
            stretches.push_back(turn.ms());
        }
    });
    std::sort(stretches.begin(), stretches.end());
    bench::print_figure("inbox_large_longest_stretch", stretches.back(), "ms");

    // The same inbox as the feed storer hands it over after a refresh (read
    // on its thread, not timed here): shown in steps. Timed until the last
    // row is in, with the longest stretch of the loop.
    std::vector<double> step_stretches;
    std::vector<double> step_totals;
    for (int run = 0; run < 3; ++run) {
        window.cell->enter([&](ui::UiState& state) {
            window.view->inbox_list().refill({});
            auto read = db::inbox_rows(state.library.db);
            if (read) state.inbox_snapshot = std::move(*read);
        });
        pump();
        bench::Stopwatch total;
        window.cell->enter([&](ui::UiState& state) { window.view->refresh_inbox_list(state); });
        step_stretches.push_back(total.ms());
        while (window.view->inbox_list().filling()) {
            bench::Stopwatch turn;
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
            step_stretches.push_back(turn.ms());
        }
        step_totals.push_back(total.ms());
    }
    std::sort(step_totals.begin(), step_totals.end());
    bench::print_figure("inbox_large_snapshot_total_median", step_totals[1], "ms");
    bench::print_figure("inbox_large_snapshot_total_worst", step_totals[2], "ms");
    std::sort(step_stretches.begin(), step_stretches.end());
    bench::print_figure("inbox_large_snapshot_longest_stretch", step_stretches.back(), "ms");
    window.cell->enter([&](ui::UiState& state) {
        bench::print_figure("inbox_large_rows", static_cast<double>(window.view->inbox_list().ids().size()), "count");
        (void)state.library.db.execute_batch(
            "UPDATE episodes SET in_inbox = (id IN (SELECT id FROM bench_inbox)); DROP TABLE bench_inbox;");
    });
    bench::print_figure("inbox_large_peak", bench::megabytes(bench::peak_memory_bytes()), "MB");

    frame->Destroy();
    pump();
    window = {};
    wxEntryCleanup();
    return 0;
}
