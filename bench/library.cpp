// Speed and memory of the library on a large generated library: the cold
// default open with its maintenance, the view reload, the inbox, the
// full-text search and its pattern fallback. Prints "name: value unit" lines.
//
// Run: build/bench/bench_library [folder]
// With a folder, a library generated there by an earlier run is reused;
// without one, a temporary folder is used.

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench/support/large_library.h"
#include "core/db/listings.h"
#include "core/library/library.h"
#include "core/library/listings.h"
#include "testing/temp_dir.h"

using namespace tidelark;

namespace {


template <class F>
auto measure(std::string_view name, F&& run) {
    bench::reset_peak_memory();
    bench::Stopwatch clock;
    auto result = run();
    const double ms = clock.ms();
    bench::print_figure(name, ms, "ms");
    bench::print_figure(std::string(name) + "_peak", bench::megabytes(bench::peak_memory_bytes()), "MB");
    return result;
}

[[noreturn]] void die(const std::string& what, const Error& e) {
    fmt::print(stderr, "{}: {}\n", what, e.text);
    std::exit(1);
}

std::size_t episode_count(const std::vector<Podcast>& podcasts) {
    std::size_t n = 0;
    for (const auto& p : podcasts) n += p.episodes.size();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::LibraryFolder folder(argc, argv);
    const std::filesystem::path& root = folder.path();

    bench::Stopwatch generating;
    auto generated =
        folder.temporary() ? bench::generate_large_library(root) : bench::reuse_or_generate_large_library(root);
    if (!generated) die("generate", generated.error());
    bench::print_figure("generate", generating.ms(), "ms");

    // The default open reads the data folder from the environment; HOME too,
    // so that nothing outside `root` is looked at.
    setenv("XDG_DATA_HOME", generated->data_home.c_str(), 1);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::ofstream(generated->data_home / "TideLark" / "config.ini") << "[Player]\nspeed = 1.5\nvolume=80\n";

    auto lib = measure("cold_open", [] { return library::open(); });
    if (!lib) die("open", lib.error());

    auto reload = [&](db::EpisodeDetail detail) {
        auto subscribed = db::subscribed_podcasts_with_episodes(lib->db, detail);
        if (!subscribed) die("subscribed podcasts", subscribed.error());
        auto others = library::unsubscribed_podcasts_with_episodes(*lib, detail);
        if (!others) die("unsubscribed podcasts", others.error());
        return episode_count(*subscribed) + episode_count(*others);
    };
    auto episodes = measure("view_reload", [&] { return reload(db::EpisodeDetail::Full); });
    measure("view_reload_lean", [&] { return reload(db::EpisodeDetail::WithoutDescription); });
    bench::print_figure("view_reload_episodes", static_cast<double>(episodes), "episodes");

    // The literal shape for comparison: one episode statement per podcast.
    measure("view_reload_per_podcast", [&] {
        auto podcasts = db::subscribed_podcasts_with_episodes(lib->db, db::EpisodeDetail::WithoutDescription);
        std::size_t n = 0;
        for (auto& p : *podcasts) {
            auto list = db::episodes_of_podcast(lib->db, *p.id);
            if (!list) die("episodes of podcast", list.error());
            n += list->size();
        }
        return n;
    });

    auto inbox = measure("inbox", [&] { return db::inbox(lib->db); });
    if (!inbox) die("inbox", inbox.error());
    bench::print_figure("inbox_episodes", static_cast<double>(inbox->size()), "episodes");

    auto search = [&](std::string_view name, const std::string& word) {
        auto found = measure(name, [&] { return db::search_episodes(lib->db, word, 2000); });
        if (!found) die("search", found.error());
        bench::print_figure(std::string(name) + "_results", static_cast<double>(found->size()), "episodes");
    };
    search("fts_rare", generated->rare_word);
    search("fts_common", generated->common_word);

    // The fallback runs when the full-text table is gone; it is dropped in a
    // transaction that is rolled back, so that the library can be reused.
    auto tx = db::Transaction::begin(lib->db);
    if (!tx) die("begin", tx.error());
    if (auto r = lib->db.execute_batch("DROP TRIGGER episodes_fts_insert; DROP TRIGGER episodes_fts_delete; "
                                       "DROP TRIGGER episodes_fts_update; DROP TABLE episodes_fts;");
        !r) {
        die("drop full-text table", r.error());
    }
    search("like_rare", generated->rare_word);
    search("like_common", generated->common_word);
    return 0;
}
