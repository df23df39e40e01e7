#include "core/audio/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "testing/audio_fixtures.h"
#include "testing/temp_dir.h"

namespace tidelark {
namespace {

using namespace std::chrono_literals;

using testing::DiskRig;

// What opening a file does: a fresh state with the player's speed, then the source.
PreparedSource prepare(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate, float speed = 1.0f) {
    auto shared = std::make_shared<PlayerShared>();
    shared->speed = audio::clamp_speed(speed);
    auto source = audio::StretchSource::create(
        std::make_unique<testing::BufferInput>(std::move(samples), channels, rate), shared);
    EXPECT_TRUE(source.has_value());
    return {std::move(*source), shared};
}

Player open_player() {
    auto player = Player::create();
    EXPECT_TRUE(player.has_value()) << player.error();
    return std::move(*player);
}

float median(std::vector<float> v) {
    if (v.empty()) return 0.0f;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

SkipSpanList spans(std::vector<SkipSpan> list) { return std::make_shared<const std::vector<SkipSpan>>(std::move(list)); }

// Percentages taken unclamped, or a volume that does not reach the next sink.
TEST(Player, VolumeIsClampedAndCarriedIntoTheNextSink) {
    DiskRig rig;
    {
        auto player = open_player();
        EXPECT_EQ(player.volume(), 0.5f);
        struct Case {
            std::uint8_t percent;
            float volume;
        };
        for (const Case c : {Case{250, 1.0f}, Case{0, 0.0f}, Case{100, 1.0f}, Case{40, 0.4f}}) {
            player.set_volume(c.percent);
            EXPECT_FLOAT_EQ(player.volume(), c.volume) << int(c.percent);
        }
        EXPECT_FALSE(player.has_sink());
        player.start_source(prepare(std::vector<float>(2 * 44100, 0.5f), 2, 44100));
        ASSERT_TRUE(testing::wait_until([&] { return player.empty(); }));
    }
    EXPECT_NEAR(median(rig.played()), 0.5f * 0.4f, 1e-3);
}

// Gain or spans set before the first start lost when the source's own state takes over.
TEST(Player, EffectsSetBeforeTheFirstStartAreInForceAndTheSpanIsNotPlayed) {
    DiskRig rig;
    // 5 s of stereo: 0.2 outside the span [1000, 3000) ms, 0.6 inside it.
    std::vector<float> input(2 * 5 * 44100, 0.2f);
    std::fill(input.begin() + 2 * 44100, input.begin() + 2 * 3 * 44100, 0.6f);
    std::uint64_t generation_before = 0;
    std::shared_ptr<PlayerShared> state;
    {
        auto player = open_player();
        player.set_volume(100);
        generation_before = player.shared()->skip_generation.load();
        player.set_audio_effects(0.5f, spans({{1000, 3000}}));
        EXPECT_EQ(player.shared()->skip_generation.load(), generation_before + 1);
        auto prepared = prepare(input, 2, 44100);
        state = prepared.shared;
        const auto opened_generation = state->skip_generation.load();
        player.start_source(std::move(prepared));
        EXPECT_EQ(player.shared(), state);
        EXPECT_EQ(state->skip_generation.load(), opened_generation + 1);
        EXPECT_EQ(state->gain.load(), 0.5f);
        ASSERT_TRUE(testing::wait_until([&] { return player.empty(); }));
    }
    const auto played = rig.played();
    const auto frames = played.size() / 2;
    // The jump comes at the first refill at or after the span's start: up to one refill late.
    EXPECT_GT(static_cast<double>(frames), 2.98 * 44100) << "two of five seconds skipped";
    EXPECT_LT(static_cast<double>(frames), 3.12 * 44100) << "two of five seconds skipped";
    const auto loud = std::count_if(played.begin(), played.end(), [](float s) { return s > 0.2f; });
    EXPECT_LT(loud, 2 * 44100 / 10) << "less than 100 ms of the span may slip through before the jump";
    EXPECT_NEAR(played[2 * 1000], 0.1f, 2e-3) << "gain taken at once from the first sample";
    EXPECT_NEAR(static_cast<double>(state->position_ms()), 5000.0, 100.0);
}

// A speed that does not reach the new source, or reaches it unclamped.
TEST(Player, StartCarriesTheClampedSpeedAndOutputLengthFollowsIt) {
    struct Case {
        float stored;
        float carried;
    };
    for (const Case c : {Case{5.0f, 4.0f}, Case{0.1f, 0.25f}, Case{2.0f, 2.0f}}) {
        SCOPED_TRACE(c.stored);
        DiskRig rig;
        std::shared_ptr<PlayerShared> state;
        {
            auto player = open_player();
            player.shared()->speed = c.stored;  // as written before clamping was enforced
            auto prepared = prepare(testing::tone(2 * 44100, 2, 44100, 0.3f, 0.2f, 440.0f), 2, 44100, 1.0f);
            state = prepared.shared;
            player.start_source(std::move(prepared));
            EXPECT_EQ(state->speed.load(), c.carried);
            ASSERT_TRUE(testing::wait_until([&] { return player.empty(); }, 30s));
        }
        const double frames = static_cast<double>(rig.played().size() / 2);
        EXPECT_NEAR(frames, 2 * 44100 / c.carried, 2 * 44100 / c.carried * 0.02 + 1024);
    }
}

// Speeds stored outside the range the stretcher accepts.
TEST(Player, SetSpeedClamps) {
    testing::ScopedEnv env;
    env.set("SDL_AUDIODRIVER", "dummy");
    auto player = open_player();
    for (const auto& [in, out] : std::vector<std::pair<float, float>>{{5.0f, 4.0f}, {0.1f, 0.25f}, {1.5f, 1.5f}, {NAN, 1.0f}}) {
        player.set_speed(in);
        EXPECT_EQ(player.speed(), out) << in;
    }
}

// A seek that writes a request nobody will ever take.
TEST(Player, SeekWithoutASinkDoesNothing) {
    testing::ScopedEnv env;
    env.set("SDL_AUDIODRIVER", "dummy");
    auto player = open_player();
    player.seek_to(5000);
    player.seek_by(30);
    EXPECT_EQ(player.position_ms(), 0u);
    EXPECT_EQ(player.shared()->seek_request_ms.load(), audio::SEEK_NONE);
}

// Relative seeks that wrap below 0, or that are capped at the duration.
TEST(Player, RelativeSeekStopsAtZeroAndHasNoUpperBound) {
    testing::ScopedEnv env;
    env.set("SDL_AUDIODRIVER", "dummy");
    auto player = open_player();
    player.start_source(prepare(std::vector<float>(2 * 20 * 44100, 0.1f), 2, 44100));
    player.set_paused(true);
    std::this_thread::sleep_for(100ms);  // the paused sink's ring is full: nothing refills now
    auto& shared = *player.shared();
    shared.position_frames = 10 * 44100;
    player.seek_by(-15);
    EXPECT_EQ(player.position_ms(), 0u);
    EXPECT_EQ(shared.seek_request_ms.load(), 0u);
    player.seek_by(30);
    EXPECT_EQ(shared.seek_request_ms.load(), 30000u);
    EXPECT_EQ(player.position_ms(), 30000u);
    player.seek_to(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(shared.seek_request_ms.load(), audio::SEEK_NONE - 1) << "a target never reads as no request";
}

// A new start that stays paused, or leaves the old source playing.
TEST(Player, StartingWhilePausedStopsTheOldAndPlaysTheNew) {
    DiskRig rig;
    const auto loud = [](const std::vector<float>& v) {
        return std::count_if(v.begin(), v.end(), [](float s) { return s > 0.5f; });
    };
    std::ptrdiff_t loud_while_paused = 0;
    {
        auto player = open_player();
        player.set_volume(100);
        player.start_source(prepare(std::vector<float>(2 * 60 * 44100, 0.7f), 2, 44100));
        player.set_paused(true);
        EXPECT_TRUE(player.is_paused());
        // Some of the old source may have played before the pause; let the driver write it out.
        const auto size = std::filesystem::file_size(rig.file);
        ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::file_size(rig.file) > size + 1'000'000; }));
        loud_while_paused = loud(rig.played());
        player.start_source(prepare(std::vector<float>(2 * 44100, 0.3f), 2, 44100));
        EXPECT_FALSE(player.is_paused());
        ASSERT_TRUE(testing::wait_until([&] { return player.empty(); }));
    }
    const auto played = rig.played();
    EXPECT_EQ(loud(played), loud_while_paused) << "nothing more of the old source";
    EXPECT_NEAR(static_cast<double>(played.size() / 2 - loud_while_paused / 2), 44100.0, 2048.0);
}

// A gain change applied as a jump, or with the wrong time constant, on the way to the device.
TEST(Player, GainChangeRampsOnTheWayToTheDevice) {
    DiskRig rig;
    {
        auto player = open_player();
        player.set_volume(100);
        player.start_source(prepare(std::vector<float>(2 * 8 * 44100, 0.5f), 2, 44100));
        // Paused, the sink's ring fills and the source stops there: the change cannot race it.
        player.set_paused(true);
        ASSERT_TRUE(testing::wait_until([&] { return player.position_ms() >= 50; }));
        player.set_audio_effects(0.25f, spans({}));
        player.set_paused(false);
        ASSERT_TRUE(testing::wait_until([&] { return player.empty(); }));
    }
    const auto played = rig.played();
    ASSERT_GT(played.size(), 4 * 44100u);
    const float level = played[2 * 1000];  // the stretcher's own level of the input, after its fade-in
    EXPECT_NEAR(level, 0.5f, 1e-3);
    std::size_t change = 2 * 1000;
    while (change < played.size() && played[change] > level * 0.99999f) ++change;
    ASSERT_LT(change + 2 * 44100, played.size());
    // Half a second is 22050 stereo frames: 1/e of the way from 1.0 to 0.25 remains.
    EXPECT_NEAR(played[change + 2 * 22050] / level, 0.25f + 0.75f * std::exp(-1.0f), 0.005f);
    EXPECT_NEAR(played[change + 2 * 44100] / level, 0.25f + 0.75f * std::exp(-2.0f), 0.005f);
    EXPECT_GT(played[change] / level, 0.9999f) << "no jump";
}

// A file opened at the wrong speed or position, or an open failure dressed up with a prefix.
TEST(Player, PlayFileStartsAtThePositionWithThePlayersSpeed) {
    DiskRig rig;
    const auto path = rig.dir / "episode.wav";
    {
        const auto bytes = testing::wav_bytes(testing::tone(4 * 44100, 2, 44100, 0.3f, 0.2f, 440.0f), 2, 44100);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    {
        auto player = open_player();
        const auto missing = player.play_file(rig.dir / "missing.wav", 0);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), std::strerror(ENOENT));
        EXPECT_FALSE(player.has_sink());

        player.set_speed(2.0f);
        ASSERT_TRUE(player.play_file(path, 1000).has_value());
        EXPECT_EQ(player.shared()->speed.load(), 2.0f);
        EXPECT_EQ(player.duration_ms(), 4000u);
        ASSERT_TRUE(testing::wait_until([&] { return player.empty(); }));
        EXPECT_NEAR(static_cast<double>(player.position_ms()), 4000.0, 100.0);
    }
    EXPECT_NEAR(static_cast<double>(rig.played().size() / 2), 1.5 * 44100, 0.03 * 44100) << "3 s at speed 2";
}

}  // namespace
}  // namespace tidelark
