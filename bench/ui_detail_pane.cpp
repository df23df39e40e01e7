// Speed of the detail pane's web view in the built main window: the time
// from building the window to the first episode page loaded in the web view
// (the web engine starts with the window), and the median time to switch
// between the pages of two episodes (select, build, load). Targets: under
// 1 s and under 100 ms. Prints "name: value unit" lines.
//
// Run under a display: xvfb-run -a build/bench/bench_ui_detail_pane

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/webview.h>

#include "app/ui/main_window.h"
#include "app/ui/state/ui_state.h"
#include "app/ui/window/wx_view.h"
#include "bench/support/large_library.h"
#include "bench/support/wx_start.h"
#include "core/library/library.h"
#include "testing/temp_dir.h"

using namespace tidelark;

namespace {

void pump() {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

// A description as feeds write them: a dozen paragraphs with links and a list.
std::string description(int n) {
    std::string html;
    for (int i = 0; i < 12; ++i) {
        html += fmt::format(
            "<p>Episode {} part {}: we talk about tides, currents and the moon, with notes at "
            "<a href=\"https://example.org/{}/{}\">the show page</a> and more.</p>",
            n, i, n, i);
    }
    html += "<ul><li>first point</li><li>second point</li><li>third point</li></ul>";
    return html;
}

}  // namespace

int main() {
    testing::TempDir temp;
    setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    unsetenv("TIDELARK_NO_WEBVIEW");

    static char name[] = "bench_ui_detail_pane";
    if (!tidelark::bench::start_wx(name)) return 1;

    auto opened = library::open_at(temp.path() / "library.db");
    if (!opened) {
        fmt::print(stderr, "open: {}\n", opened.error().text);
        return 1;
    }
    std::string sql = "INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'Tides', 'https://example.org/feed');";
    for (int id = 1; id <= 2; ++id) {
        sql += fmt::format(
            // Chapters looked for already: no chapter probe reloads the page meanwhile.
            "INSERT INTO episodes (id, podcast_id, title, audio_url, description, published, in_inbox,"
            " chapters_checked_at) VALUES "
            "({}, 1, 'Episode {}', 'https://example.org/{}.mp3', '{}', '2024-05-0{}T10:00:00Z', 1, 1700000000);",
            id, id, id, description(id), id);
    }
    if (!opened->db.execute_batch(sql)) {
        fmt::print(stderr, "library could not be filled\n");
        return 1;
    }

    bench::Stopwatch start_clock;
    ui::BuiltWindow window = ui::build_main_window_parts(std::move(*opened));
    bench::print_figure("window_built", start_clock.ms(), "ms");
    wxWebView* web = window.view->detail().web_view();
    if (web == nullptr) {
        fmt::print(stderr, "no web view here\n");
        return 1;
    }
    int loads = 0;
    web->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent& event) {
        ++loads;
        event.Skip();
    });
    // Waits for the next loaded page; false after 10 s.
    auto wait_loaded = [&](int before) {
        bench::Stopwatch limit;
        while (loads == before) {
            if (limit.ms() > 10'000) return false;
            pump();
        }
        return true;
    };

    int before = loads;
    window.cell->enter([](ui::UiState& s) { s.select_episode(1); });
    if (!wait_loaded(before)) {
        fmt::print(stderr, "the first page never loaded\n");
        return 1;
    }
    bench::print_figure("detail_first_page", start_clock.ms(), "ms");
    for (int i = 0; i < 20; ++i) pump();

    std::vector<double> times;
    for (int run = 0; run < 21; ++run) {
        before = loads;
        bench::Stopwatch clock;
        window.cell->enter([run](ui::UiState& s) { s.select_episode(run % 2 == 0 ? 2 : 1); });
        if (!wait_loaded(before)) {
            fmt::print(stderr, "a page never loaded\n");
            return 1;
        }
        times.push_back(clock.ms());
    }
    std::sort(times.begin(), times.end());
    bench::print_figure("detail_switch_median", times[times.size() / 2], "ms");
    bench::print_figure("detail_switch_max", times.back(), "ms");

    window.view->widgets().frame->Destroy();
    pump();
    window = {};
    wxEntryCleanup();
    return 0;
}
