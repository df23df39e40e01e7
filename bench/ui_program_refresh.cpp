// The refresh as a user with a screen reader meets it: the real program on a
// private desktop, its window open on the generated large library (1,000
// podcasts × 100 episodes), refreshed with Ctrl+R. 200 of the podcasts are
// served by a loopback feed host, each feed about 1 MB with 500 episodes;
// the other 800 by the same host with a feed of one episode (a feed without
// one is refused). The first refresh finds the 100,000 episodes of the 200
// feeds and the 800 single ones new, the second finds nothing new.
//
// While each refresh runs, a screen reader's stand-in asks the window a
// question on the accessibility bus every 100 ms (testing/a11y_probe.py
// "answers"); the program's loop answers it itself. Prints, per refresh: the
// time from the key to the spoken sentence, the longest and the median wait
// for an answer from the key until 3 s after the sentence, and the program's peak resident memory during the refresh
// (VmHWM, reset before the key) and since its start.
//
// The stand-in switches the desktop's accessibility on before the program
// starts, as Orca does when it starts (the program then shows the
// description as a text field); TIDELARK_BENCH_NO_READER=1 leaves it off,
// the desktop of a user without a screen reader (the description is a web
// view then).
//
// Run: build/bench/bench_ui_program_refresh [library folder [program]]
// With a folder, a library generated there by an earlier run is copied
// instead of generated anew; the program defaults to app/tidelark of this
// build (another build's program compares an old road with the new one).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child_feed_host.h"
#include "bench/support/feed_generator.h"
#include "bench/support/large_library.h"
#include "core/db/db.h"
#include "testing/desktop_session.h"
#include "testing/program_driver.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;
using namespace std::chrono_literals;

constexpr int FEEDS = 200;
constexpr int ITEMS = 500;
constexpr int PODCASTS = 1000;
constexpr std::size_t FEED_BYTES = 1'000'000;
constexpr auto AFTER_SENTENCE = std::chrono::seconds(3);

int failed(const std::string& what, const std::string& e) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), e.c_str());
    return 1;
}

std::string path_of(int podcast) {
    return podcast <= FEEDS ? "/feeds/" + std::to_string(podcast) + ".xml"
                            : "/single/" + std::to_string(podcast) + ".xml";
}

double mb_of(int pid, std::int64_t (*read)(const std::string&)) {
    return bench::megabytes(read(std::to_string(pid)));
}

bool ends_with_open_question(const std::string& output) {
    const auto last = output.rfind('\n', output.size() >= 2 ? output.size() - 2 : 0);
    const std::size_t start = last == std::string::npos ? 0 : last + 1;
    return output.compare(start, 2, "? ") == 0;
}

// The waits for answers of the questions the probe asked from `from` to `to`
// (ms since its "ready"); a question still open at `end` waited until then.
std::vector<double> waits_of(const std::string& output, double from, double to, double end) {
    std::vector<double> out;
    // A plain flag and time: GCC at -Os takes an optional's value here for
    // possibly unset and warns.
    bool open = false;
    double open_since = 0;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        double asked = 0, waited = 0;
        if (std::sscanf(line.c_str(), "? %lf", &asked) == 1) {
            open = true;
            open_since = asked;
        } else if (std::sscanf(line.c_str(), "%lf %lf", &asked, &waited) == 2) {
            open = false;
            if (asked >= from && asked <= to) out.push_back(waited);
        }
    }
    if (open && open_since <= to) out.push_back(end - open_since);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything starts a thread of its own.
    bench::ChildFeedHost host([] {
        bench::ChildFeedHost::Documents docs;
        const std::string feed = bench::generate_podcast_feed(ITEMS, FEED_BYTES);
        const std::string single = bench::generate_podcast_feed(1, 0);
        for (int i = 1; i <= PODCASTS; ++i) docs.emplace_back(path_of(i), i <= FEEDS ? feed : single);
        docs.emplace_back("/probe", "online");
        return docs;
    });
    if (host.base_url().empty()) return failed("feed host", "no child process");

    std::string why;
    if (!testing::DesktopSession::available(&why)) return failed("desktop", why);
    testing::DesktopSession desktop;

    testing::TempDir dir;
    std::filesystem::path database;
    {
        auto opened = bench::open_large_library(dir.path(), {.kept = argc > 1 ? argv[1] : nullptr, .flush = true});
        if (!opened) return failed("library", opened.error());
        database = opened->generated.database;
        auto move = opened->library.db.prepare_uncached("UPDATE podcasts SET feed_url = ?2 WHERE id = ?1");
        if (!move) return failed("move", move.error().text);
        for (int i = 1; i <= PODCASTS; ++i) {
            (void)move->reset();
            move->bind_all(std::int64_t{i}, host.base_url() + path_of(i));
            if (auto done = move->step(); !done) return failed("move", done.error().text);
        }
    }

    const char* no_reader = std::getenv("TIDELARK_BENCH_NO_READER");
    const bool reader = no_reader == nullptr || *no_reader == '\0';
    if (reader) {
        const auto set = testing::run_process(
            {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
             "variant:boolean:true"},
            desktop.env());
        if (set.exit_code() != 0) return failed("accessibility switch", set.stderr_text);
    }
    std::printf("# screen reader on the desktop: %s\n", reader ? "yes" : "no");

    const std::string binary =
        argc > 2 ? std::string(argv[2])
                 : (std::filesystem::path(testing::program_binary()).parent_path().parent_path() / "app" / "tidelark")
                       .string();
    testing::ProgramDriver program(binary, desktop,
                                   {{"TIDELARK_DB", database.string()},
                                    {"TIDELARK_PROBE_URLS", host.base_url() + "/probe"},
                                    {"LANG", "en_US.UTF-8"},
                                    {"SDL_AUDIODRIVER", "dummy"}},
                                   desktop.data_home() / "TideLark" / "tidelark-desktop.log");
    try {
        program.wait_ready(120s);
        program.record_announcements();
    } catch (const std::exception& e) {
        return failed("program", e.what());
    }

    // The sentence in either language the library may choose.
    struct Run {
        const char* name;
        std::vector<std::string> sentences;
    };
    for (const Run& run : {Run{"first", {" new episodes", " neue Episoden"}},
                           Run{"again", {"No new episodes", "Keine neuen Episoden"}}}) {
        // The window settles (covers, counts) before the key.
        std::this_thread::sleep_for(2s);
        const std::size_t heard_before = program.announcements().size();
        testing::SpawnedProcess probe({"/usr/bin/python3", testing::source_path("testing/a11y_probe.py").string(),
                                       "answers", std::to_string(program.pid()), "600", "100"},
                                      {{"NO_AT_BRIDGE", std::nullopt}});
        if (!testing::poll_until([&] { return probe.stdout_text().find("ready\n") != std::string::npos; }, 45s))
            return failed("probe", probe.stderr_text());
        const auto probe_ready = std::chrono::steady_clock::now();
        const double resident_mb = mb_of(program.pid(), bench::resident_memory_bytes);
        if (!bench::reset_peak_memory_of(std::to_string(program.pid()))) return failed("peak", "clear_refs refused");

        const auto key_at = std::chrono::steady_clock::now();
        program.key("ctrl+r");
        const auto heard = program.wait_announcement(
            [&](const std::string& said) {
                return std::any_of(run.sentences.begin(), run.sentences.end(),
                                   [&](const std::string& s) { return said.find(s) != std::string::npos; });
            },
            "the refresh's sentence", heard_before, 300s);
        if (!heard) return failed("refresh", "no sentence heard");
        const auto done_at = std::chrono::steady_clock::now();
        // The views are refilled around the sentence; what comes after it
        // meets the user too.
        std::this_thread::sleep_for(AFTER_SENTENCE);
        const double peak_mb = mb_of(program.pid(), bench::peak_memory_bytes);
        // A question still open is answered once the window's thread is free.
        testing::poll_until([&] { return !ends_with_open_question(probe.stdout_text()); }, 120s);
        const auto end_at = std::chrono::steady_clock::now();
        probe.terminate();

        // The questions asked from the key until a while after the sentence,
        // and the one waiting at the key.
        auto ms_since_ready = [&](auto t) {
            return std::chrono::duration<double, std::milli>(t - probe_ready).count();
        };
        std::vector<double> waits = waits_of(probe.stdout_text(), ms_since_ready(key_at) - 100,
                                             ms_since_ready(done_at + AFTER_SENTENCE), ms_since_ready(end_at));
        if (waits.empty()) return failed("probe", "no question answered: " + probe.stderr_text());
        std::sort(waits.begin(), waits.end());

        const std::string name = std::string("program_refresh_200_") + run.name;
        bench::print_figure(name + "_total", std::chrono::duration<double, std::milli>(done_at - key_at).count(),
                            "ms");
        bench::print_figure(name + "_answer_longest", waits.back(), "ms");
        bench::print_figure(name + "_answer_median", waits[waits.size() / 2], "ms");
        bench::print_figure(name + "_answers", static_cast<double>(waits.size()), "count");
        bench::print_figure(name + "_peak", peak_mb, "MB");
        bench::print_figure(name + "_resident_before", resident_mb, "MB");
        std::printf("# %s: heard \"%s\"\n", name.c_str(), program.announcements()[*heard].c_str());
    }
    bench::print_figure("program_resident_end", mb_of(program.pid(), bench::resident_memory_bytes), "MB");
    program.key("ctrl+q");
    program.wait_exit(60s);
    return 0;
}
