// The window's 1000 ms tick on the generated large library while an episode
// plays, its position save included (the library's own save, as the playback
// command stores it), with every other duty of the tick due at its own
// interval; and the message pump applying a burst of 10,000 messages.
// Targets: tick median under 2 ms, worst under 10 ms; the burst under 100 ms.
// The paused figures are the same tick without the position save.
// The desktop side is the recording fakes (no display).

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/ui/state/ui_state.h"
#include "app/ui/testing/fakes.h"
#include "bench/support/large_library.h"
#include "core/db/queue.h"
#include "core/library/finish.h"
#include "core/settings/settings.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;
using namespace std::chrono_literals;

constexpr int TICKS = 3'000;
constexpr int MESSAGES = 10'000;
constexpr std::int64_t DURATION_MS = 4 * 3'600'000;

// The tick's position save as the playback command stores it.
class PlayingState final : public ui::UiState {
public:
    using UiState::UiState;
    HeadAction save_position() override {
        auto saved = library::save_position(library, *current_episode->id, static_cast<std::int64_t>(player->position_ms()),
                                            DURATION_MS, current_episode->id);
        if (!saved) {
            std::fprintf(stderr, "save: %s\n", saved.error().text.c_str());
            return {};
        }
        return saved->head_action;
    }
};

}  // namespace

int main() {
    testing::TempDir dir;
    bench::LargeLibrarySource source;
    source.flush = true;
    auto opened = bench::open_large_library(dir.path(), source);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    auto queue = db::queue(opened->library.db);
    if (!queue || queue->empty()) {
        std::fprintf(stderr, "the generated library has no queue\n");
        return 1;
    }
    // Automatic refresh and sync are considered every minute but not due.
    (void)settings::set_auto_refresh_minutes(opened->library.db, 0);
    (void)settings::set_auto_sync_minutes(opened->library.db, 0);

    auto* clock = new ui::testing::FakeClock();
    auto* spawner = new ui::testing::FakeJobSpawner();
    auto* player = new ui::testing::FakeAudioPlayer();
    ui::UiPorts ports{std::make_unique<ui::testing::FakeView>(),    std::make_unique<ui::testing::FakeDialogs>(),
                      std::make_unique<ui::testing::FakeNotifier>(), std::make_unique<ui::testing::FakeBrowser>(),
                      std::make_unique<ui::testing::FakeClipboard>(), std::unique_ptr<ui::Clock>(clock),
                      std::unique_ptr<ui::JobSpawner>(spawner)};
    PlayingState state(std::move(opened->library), std::move(ports), std::unique_ptr<ui::AudioPlayer>(player), 1);
    state.poll_timer = std::make_unique<ui::testing::FakeTimer>();
    state.current_episode = queue->front();
    state.completion_pending = true;
    player->sink = true;
    player->shared()->duration_ms = DURATION_MS;

    std::vector<double> ms;
    ms.reserve(TICKS);
    for (int tick = 1; tick <= TICKS; ++tick) {
        clock->advance(1s);
        player->set_position_ms(static_cast<std::uint64_t>(tick) * 1000);
        bench::Stopwatch watch;
        state.tick();
        ms.push_back(watch.ms());
        spawner->drop_all();
    }
    bench::print_figure("ui_tick_first", ms.front(), "ms");
    ms.erase(ms.begin());
    std::sort(ms.begin(), ms.end());
    bench::print_figure("ui_tick_median", ms[ms.size() / 2], "ms");
    bench::print_figure("ui_tick_p99", ms[ms.size() * 99 / 100], "ms");
    bench::print_figure("ui_tick_max", ms.back(), "ms");

    // The same ticks while paused: everything but the position save, which
    // is the database write (and fsync) and depends most on the disk.
    std::vector<double> paused;
    paused.reserve(TICKS);
    player->paused = true;
    for (int tick = 1; tick <= TICKS; ++tick) {
        clock->advance(1s);
        bench::Stopwatch watch;
        state.tick();
        paused.push_back(watch.ms());
        spawner->drop_all();
    }
    std::sort(paused.begin(), paused.end());
    bench::print_figure("ui_tick_paused_median", paused[paused.size() / 2], "ms");
    bench::print_figure("ui_tick_paused_max", paused.back(), "ms");

    for (int i = 0; i < MESSAGES; ++i) {
        (void)ui::send_message(state.ui_sender, ui::UiMessage::DownloadProgress{.episode_id = i, .percent = 10});
    }
    bench::Stopwatch pump;
    state.drain_messages();
    bench::print_figure("ui_pump_10000_messages", pump.ms(), "ms");
    return 0;
}
