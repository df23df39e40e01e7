// The queue, inbox and episode-state commands and the choice of automatic
// downloads on the generated large library, as the UI thread runs them (the
// queue and inbox list refills and the view reload read the library as the
// window's do; the player's follow-up is left out, it belongs to the playback
// commands).
// Targets: every command's worst time under 30 ms; run_auto_downloads under
// 20 ms once the waiting episodes are known (the first call reads them).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/state/ui_state.h"
#include "app/ui/testing/fakes.h"
#include "bench/support/large_library.h"
#include "bench/support/sync_time.h"
#include "core/db/listings.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/library/downloads.h"
#include "core/settings/settings.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;

// The loops below use this count as an offset too: enqueue_end, enqueue_next and toggle_favorite
// take consecutive slices of 20 from the same id list.
constexpr int ROUNDS = 20;

// The inherited commands run unchanged; the two empty overrides keep the start of playback and the
// loudness analysis out of the timings.
class BenchState final : public ui::UiState {
public:
    using UiState::UiState;
    void play_queue_head(const HeadAction&) override {}
    void ensure_loudness_analysis(std::int64_t, MeasureSource) override {}
};

// The reads of the window's list refills and view reload.
void load_queue_rows(ui::UiState& s) {
    // The ids are cleared only once the read has succeeded, so a failed read leaves the previous
    // list in place.
    if (auto rows = db::queue(s.library.db, db::EpisodeDetail::WithoutDescription)) {
        s.queue_ids.clear();
        for (const auto& e : *rows) s.queue_ids.push_back(e.id);
    }
}

void load_inbox_rows(ui::UiState& s) {
    if (auto rows = db::inbox(s.library.db, db::EpisodeDetail::WithoutDescription)) {
        s.inbox_ids.clear();
        for (const auto& e : *rows) s.inbox_ids.push_back(e.id);
    }
}

void reload(ui::UiState& s) {
    // Swapping with an empty temporary releases the old vector's storage, which clear() would
    // keep, so the old and the new podcasts are not in memory together. After a failed read the
    // list stays empty.
    std::vector<Podcast>().swap(s.podcasts);
    std::vector<Podcast>().swap(s.other_podcasts);
    if (auto podcasts = db::subscribed_podcasts_with_episodes(s.library.db, db::EpisodeDetail::WithoutDescription)) {
        s.podcasts = std::move(*podcasts);
    }
    if (auto others = db::unsubscribed_podcasts_with_episodes(s.library.db, db::EpisodeDetail::WithoutDescription)) {
        s.other_podcasts = std::move(*others);
    }
    load_queue_rows(s);
    load_inbox_rows(s);
}

// Collects the first column of every row. A failed prepare or step ends the list just as the last
// row does, so the caller has to check the size it gets.
std::vector<std::int64_t> ids_of(Library& lib, const std::string& sql) {
    std::vector<std::int64_t> ids;
    auto stmt = lib.db.prepare_uncached(sql);
    if (!stmt) return ids;
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        ids.push_back(stmt->column_int64(0));
    }
    return ids;
}

// Prints the median and the worst of `rounds` runs of `command(i)`, the time
// the worst run spent in disk syncs, and the worst run without its syncs.
void time_command(const std::string& name, int rounds, const std::function<void(int)>& command) {
    std::vector<bench::Round> runs;
    for (int i = 0; i < rounds; ++i) {
        // The sync counter is a running total, so a round's share is the difference of two
        // readings. This one is taken before the stopwatch starts, and the braced list below is
        // evaluated left to right, so the time is read before the counter is read again.
        const double synced = bench::sync_ms();
        bench::Stopwatch watch;
        command(i);
        runs.push_back({watch.ms(), bench::sync_ms() - synced});
    }
    bench::print_rounds(name, runs);
}

}  // namespace

// With a folder argument, the library generated there by an earlier run is
// copied (the commands change it) instead of generated anew.
int main(int argc, char** argv) {
    if (!bench::time_syncs()) std::fprintf(stderr, "sync times are not measured\n");
    testing::TempDir dir;
    bench::LargeLibrarySource source;
    // Null without an argument, which makes the library be generated.
    source.kept = argc > 1 ? argv[1] : nullptr;
    auto large = bench::open_large_library(dir.path(), source);
    if (!large) {
        std::fprintf(stderr, "%s\n", large.error().c_str());
        return 1;
    }
    // Valid for the setup only: the library is moved into the state further down, and from then on
    // `lib` is the name to use.
    Library& opened = large->library;
    // Automatic downloads on for every podcast, one unplayed episode in 40
    // waiting, every tenth podcast keeping only queued episodes.
    if (!opened.db.execute_batch("UPDATE podcasts SET auto_download = 'both';"
                                 "UPDATE episodes SET auto_download_pending = 1 WHERE id % 40 = 0 AND "
                                 "downloaded = 0 AND is_played = 0;"
                                 "UPDATE podcasts SET download_retention = 'queue_only' WHERE id % 10 = 0")) {
        std::fprintf(stderr, "marking the waiting episodes failed\n");
        return 1;
    }
    (void)settings::set_confirm_queue_delete(opened.db, false);

    // Ownership passes to the ports and then to the state. The raw pointers to the view and the
    // dialogs are kept to set selections and answers, and are good only while the state lives.
    auto* view = new ui::testing::FakeView();
    view->on_refresh_queue_list = load_queue_rows;
    view->on_refresh_inbox_list = load_inbox_rows;
    view->on_reload_views = reload;
    auto* dialogs = new ui::testing::FakeDialogs();
    ui::UiPorts ports{std::unique_ptr<ui::View>(view),
                      std::unique_ptr<ui::Dialogs>(dialogs),
                      std::make_unique<ui::testing::FakeNotifier>(),
                      std::make_unique<ui::testing::FakeBrowser>(),
                      std::make_unique<ui::testing::FakeClipboard>(),
                      std::make_unique<ui::testing::FakeClock>(),
                      std::make_unique<ui::testing::FakeJobSpawner>()};
    // No audio player is handed over.
    BenchState state(std::move(opened), std::move(ports), nullptr, 1);
    Library& lib = state.library;
    // Fills queue_ids and inbox_ids, which the commands below index by row.
    reload(state);
    // The three id lists are read once, before any timed command changes the library, and do not
    // overlap: the inbox list leaves out queued episodes, and the loose one leaves out both.
    const auto queued = ids_of(lib, "SELECT episode_id FROM queue ORDER BY position");
    const auto inbox = ids_of(lib, "SELECT id FROM episodes WHERE in_inbox = 1 AND id NOT IN "
                                   "(SELECT episode_id FROM queue) ORDER BY id");
    // The id % 40 condition also keeps out the episodes marked above as waiting for a download.
    const auto loose = ids_of(lib, "SELECT id FROM episodes WHERE is_played = 0 AND in_inbox = 0 AND id NOT IN "
                                   "(SELECT episode_id FROM queue) AND id % 40 <> 0 ORDER BY id LIMIT 200");
    if (queued.size() < 100 || inbox.size() < ROUNDS || loose.size() < 4 * ROUNDS) {
        std::fprintf(stderr, "the generated library lacks a queue, an inbox or loose episodes\n");
        return 1;
    }
    state.current_episode = *db::episode(lib.db, queued.front()).value();
    if (auto settled = bench::settle_download_policy(lib); !settled) {
        std::fprintf(stderr, "download policy: %s\n", settled.error().text.c_str());
        return 1;
    }

    // Timed apart from the rounds below, because its extra reading would otherwise become their
    // worst figure.
    bench::Stopwatch first;
    state.run_auto_downloads();
    bench::print_figure("run_auto_downloads_first", first.ms(), "ms");
    bench::print_figure("run_auto_downloads_queued", static_cast<double>(state.downloads.queued().size()), "requests");
    time_command("run_auto_downloads", ROUNDS, [&](int) { state.run_auto_downloads(); });
    // With the scheduler emptied, every waiting episode is read and queued again.
    time_command("run_auto_downloads_refill", 5, [&](int) {
                            // Taking startable requests until none is left is part of the timed
                            // command, so the figure covers emptying and refilling.
                            while (state.downloads.next_startable()) {
                            }
                            state.run_auto_downloads();
                        });

    // Reads the episode afresh so that the selection carries its current state; this read counts
    // towards the command's time.
    const auto select = [&](std::int64_t id) { state.selection = *db::episode(lib.db, id).value(); };
    const auto select_row = [&](std::size_t row) { view->queue_selection = row; };
    time_command("enqueue_end", ROUNDS, [&](int i) {
                            // A different episode each round, so no round meets one that an
                            // earlier round has queued.
                            select(loose[static_cast<std::size_t>(i)]);
                            state.enqueue_selected(false);
                        });
    time_command("enqueue_next", ROUNDS, [&](int i) {
                            // Starts at index 20, behind the episodes that enqueue_end has just
                            // queued.
                            select(loose[static_cast<std::size_t>(ROUNDS + i)]);
                            state.enqueue_selected(true);
                        });
    time_command("move_up", ROUNDS, [&](int i) {
                            // The row follows the moved entry: round 0 takes it from row 150 to
                            // 149, and round 1 picks row 149, the same entry again.
                            select_row(static_cast<std::size_t>(150 - i));
                            state.move_queue_entry(-1);
                        });
    time_command("move_down", ROUNDS, [&](int i) {
                            // Follows one entry in the same way, downwards from row 100.
                            select_row(static_cast<std::size_t>(100 + i));
                            state.move_queue_entry(+1);
                        });
    time_command("move_top", ROUNDS, [&](int i) {
                            // Each round gets an entry not yet moved: taking row 200 to the top
                            // shifts rows 0 to 199 down by one and leaves row 201 where it was.
                            // Here +1 means the top, whereas move_queue_entry takes -1 for up.
                            select_row(static_cast<std::size_t>(200 + i));
                            state.move_queue_entry_to_end(1);
                        });
    time_command("move_bottom", ROUNDS, [&](int i) {
                            // Every entry taken away closes the gap from below, so the rounds move
                            // the original rows 10, 12, 14 and so on.
                            select_row(static_cast<std::size_t>(10 + i));
                            state.move_queue_entry_to_end(-1);
                        });
    time_command("move_to_typed", ROUNDS, [&](int i) {
                            select_row(static_cast<std::size_t>(50 + i));
                            // The answer must be waiting before the command asks for it. Round 3,
                            // for example, moves row 53 and types 173.
                            dialogs->text_answers.push_back(std::to_string(170 + i));
                            state.move_queue_entry_to();
                        });
    time_command("remove_from_queue", ROUNDS, [&](int i) {
                            // Takes the id from the state's current list, since the order read at
                            // the start no longer holds after the moves. The confirmation is
                            // switched off above, so no answer is supplied.
                            state.remove_from_queue(*state.queue_ids[static_cast<std::size_t>(20 + i)]);
                        });
    time_command("remove_from_inbox", ROUNDS, [&](int i) {
                            select(inbox[static_cast<std::size_t>(i)]);
                            state.remove_from_inbox();
                        });
    time_command("toggle_favorite", ROUNDS, [&](int i) {
                            // Indexes 40 to 59, which neither enqueue command has touched.
                            select(loose[static_cast<std::size_t>(2 * ROUNDS + i)]);
                            state.toggle_favorite();
                        });
    time_command("toggle_played", ROUNDS, [&](int i) {
                            select(*state.queue_ids[static_cast<std::size_t>(30 + i)]);
                            state.toggle_played();
                        });
    // Clearing asks for confirmation once. It is timed in a single run because a second would find
    // the inbox already empty, and the number of episodes is noted beforehand for the same reason.
    dialogs->confirm_answers.push_back(true);
    const double shown = static_cast<double>(state.inbox_ids.size());
    const double synced = bench::sync_ms();
    bench::Stopwatch clear;
    state.clear_inbox();
    bench::print_figure("clear_inbox", clear.ms(), "ms");
    bench::print_figure("clear_inbox_sync", bench::sync_ms() - synced, "ms");
    bench::print_figure("clear_inbox_episodes", shown, "episodes");
    return 0;
}
