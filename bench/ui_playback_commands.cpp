// The UI-thread work of the playback commands on the generated large library:
// play now (queue front, history, the start with its look-ups), the skip to
// the next episode, a chapter step (with its position save) and an effect
// toggle (setting, effects, measurement check). The desktop side is the
// recording fakes: jobs are spawned and dropped, the player is scripted, so
// the figures are the state's own work and the library's. Target: the worst
// of each under 50 ms.

#include <algorithm>
#include <cstdio>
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
#include "core/settings/settings.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;
using namespace std::chrono_literals;

constexpr int ROUNDS = 60;

// Runs `command` once and notes its time and the part of it spent in syncs.
template <class Command>
void timed(std::vector<bench::Round>& runs, Command&& command) {
    const double synced = bench::sync_ms();
    bench::Stopwatch watch;
    command();
    runs.push_back({watch.ms(), bench::sync_ms() - synced});
}

}  // namespace

// With a folder argument, the library generated there by an earlier run is
// copied (the commands change it) instead of generated anew.
int main(int argc, char** argv) {
    if (!bench::time_syncs()) std::fprintf(stderr, "sync times are not measured\n");
    testing::TempDir dir;
    bench::LargeLibrarySource source;
    source.kept = argc > 1 ? argv[1] : nullptr;
    auto large = bench::open_large_library(dir.path(), source);
    if (!large) {
        std::fprintf(stderr, "%s\n", large.error().c_str());
        return 1;
    }
    Library& lib = large->library;
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", large->generated.data_home.string());
    if (auto settled = bench::settle_download_policy(lib); !settled) {
        std::fprintf(stderr, "download policy: %s\n", settled.error().text.c_str());
        return 1;
    }
    auto queue = db::queue(lib.db);
    if (!queue || queue->size() < 2 * ROUNDS) {
        std::fprintf(stderr, "the generated library has too short a queue\n");
        return 1;
    }

    auto* view = new ui::testing::FakeView();
    auto* spawner = new ui::testing::FakeJobSpawner();
    auto* player = new ui::testing::FakeAudioPlayer();
    view->on_select_episode = [](ui::UiState& state, std::int64_t id) {
        auto episode = db::episode(state.library.db, id);
        if (episode && *episode) state.selection = **episode;
    };
    ui::UiPorts ports{std::unique_ptr<ui::View>(view),
                      std::make_unique<ui::testing::FakeDialogs>(),
                      std::make_unique<ui::testing::FakeNotifier>(),
                      std::make_unique<ui::testing::FakeBrowser>(),
                      std::make_unique<ui::testing::FakeClipboard>(),
                      std::make_unique<ui::testing::FakeClock>(),
                      std::unique_ptr<ui::JobSpawner>(spawner)};
    ui::UiState state(std::move(lib), std::move(ports), std::unique_ptr<ui::AudioPlayer>(player), 1);
    state.poll_timer = std::make_unique<ui::testing::FakeTimer>();
    if (auto podcasts = db::subscribed_podcasts_with_episodes(state.library.db, db::EpisodeDetail::WithoutDescription)) {
        state.podcasts = std::move(*podcasts);
    }

    std::vector<bench::Round> play_now;
    for (int i = 0; i < ROUNDS; ++i) {
        const std::int64_t id = *(*queue)[static_cast<std::size_t>(ROUNDS + i)].id;
        timed(play_now, [&] { state.play_now(id); });
        spawner->drop_all();
        (void)state.ui_receiver.drain();
    }
    bench::print_rounds("ui_play_now", play_now);

    // Each skip starts from the queue's head as the loaded episode: the
    // stream it starts never opens here, so the player would otherwise stay
    // on an episode that has left the queue, and the skip would find no
    // next entry and do nothing.
    std::vector<bench::Round> next;
    for (int i = 0; i < ROUNDS; ++i) {
        auto head = db::queue_ids(state.library.db);
        if (!head || head->size() < 2) {
            std::fprintf(stderr, "the queue ran short\n");
            return 1;
        }
        state.current_episode = *db::episode(state.library.db, head->front()).value();
        timed(next, [&] { state.step_episode(+1); });
        spawner->drop_all();
        (void)state.ui_receiver.drain();
    }
    bench::print_rounds("ui_next_episode", next);

    // A loaded, playing episode with 200 chapters, stepped through forwards.
    if (!state.current_episode) {
        std::fprintf(stderr, "nothing is loaded\n");
        return 1;
    }
    for (int c = 0; c < 200; ++c) state.current_episode->chapters.push_back({c * 60'000, "Kapitel", {}, {}});
    player->sink = true;
    player->shared()->duration_ms = 200 * 60'000;
    std::vector<bench::Round> chapter;
    for (int i = 0; i < ROUNDS; ++i) {
        player->set_position_ms(static_cast<std::uint64_t>(i) * 60'000 + 1'000);
        timed(chapter, [&] { state.step_chapter(+1); });
        // Saving replaced the record; the chapters stay for the next step.
        if (state.current_episode->chapters.empty()) {
            for (int c = 0; c < 200; ++c) state.current_episode->chapters.push_back({c * 60'000, "Kapitel", {}, {}});
        }
    }
    bench::print_rounds("ui_chapter_step", chapter);

    std::vector<bench::Round> toggle;
    for (int i = 0; i < ROUNDS; ++i) {
        timed(toggle, [&] { state.toggle_audio_effect(i % 2); });
        spawner->drop_all();
        (void)state.ui_receiver.drain();
    }
    bench::print_rounds("ui_effect_toggle", toggle);
    return 0;
}
