/*
 * Plays sources through Output and Sink to a device whose samples land in a file, and compares
 * that file with what the source gave. In the playback tests an inner block holds output and sink,
 * so the device is closed before the final comparison; the sink is declared last and so stops
 * first. Producer and callback run on threads of their own, so the tests poll with wait_until. The
 * last two tests play nothing: one calls map_channels directly, the other makes opening fail.
 */
#include "core/audio/output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/audio/convert.h"
#include "testing/audio_fixtures.h"
#include "testing/temp_dir.h"

namespace tidelark::audio {
namespace {

using namespace std::chrono_literals;
using testing::BufferSource;
using testing::DiskRig;

// Samples that are never 0, each different from its neighbours.
std::vector<float> counting(std::size_t samples) {
    // Runs from 0.1 to 0.5995 and repeats after 1000 samples, so gaps and swaps show, real samples
    // differ from silence, and the mixer's limit of 1.0 is not reached.
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = 0.1f + static_cast<float>(i % 1000) / 2000.0f;
    return out;
}

// Samples lost, doubled or reordered between the producer thread and the device callback.
TEST(Output, SinkPlaysEverySampleInOrderAndThenReportsEmpty) {
    DiskRig rig;
    // Two seconds of stereo are 176400 samples, far more than the ring holds, so it has to be
    // refilled many times.
    const auto input = counting(2 * 44100 * 2);
    {
        auto output = Output::open_default();
        ASSERT_TRUE(output.has_value()) << output.error();
        auto sink = output->new_sink();
        EXPECT_TRUE(sink.empty()) << "a sink without a source is empty";
        sink.append(std::make_unique<BufferSource>(input, 2, 44100));
        ASSERT_TRUE(testing::wait_until([&] { return sink.empty(); }));
    }
    EXPECT_EQ(rig.played(), input);
}

// A volume that is ignored, or applied twice.
TEST(Output, VolumeScalesTheSamples) {
    const auto input = counting(2 * 4410);
    // Both factors are powers of two, so the products are exact and can be compared with
    // ASSERT_EQ. Applied twice, 0.5 would give 0.25.
    for (float volume : {0.5f, 0.25f}) {
        SCOPED_TRACE(volume);
        DiskRig rig;
        {
            auto output = Output::open_default();
            ASSERT_TRUE(output.has_value());
            auto sink = output->new_sink();
            sink.set_volume(volume);
            sink.append(std::make_unique<BufferSource>(input, 2, 44100));
            ASSERT_TRUE(testing::wait_until([&] { return sink.empty(); }));
        }
        const auto played = rig.played();
        ASSERT_EQ(played.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(played[i], input[i] * volume) << i;
    }
}

// A paused sink that still plays, or that loses the samples it held back.
TEST(Output, PauseGivesSilenceAndLosesNothing) {
    DiskRig rig;
    const auto input = counting(2 * 44100);
    {
        auto output = Output::open_default();
        ASSERT_TRUE(output.has_value());
        auto sink = output->new_sink();
        sink.pause();
        EXPECT_TRUE(sink.is_paused());
        sink.append(std::make_unique<BufferSource>(input, 2, 44100));
        // A million bytes are 250000 floats, about 2.8 s of stereo, while the input lasts 1 s: a
        // sink that ignored the pause would have played it all by now.
        ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::file_size(rig.file) > 1'000'000; }));
        EXPECT_TRUE(rig.played().empty()) << "nothing but silence while paused";
        EXPECT_FALSE(sink.empty());
        sink.play();
        ASSERT_TRUE(testing::wait_until([&] { return sink.empty(); }));
    }
    EXPECT_EQ(rig.played(), input);
}

// A device callback that waits for a slow source instead of writing silence.
TEST(Output, StalledSourceGivesSilenceNotAStuckDevice) {
    // Blocks in read until the test sets the flag, then gives 4410 frames of 0.5 and ends with a
    // short read.
    class Stalling final : public Source {
    public:
        explicit Stalling(std::atomic<bool>& release) : release_(release) {}
        std::uint16_t channels() const override { return 2; }
        std::uint32_t sample_rate() const override { return 44100; }
        std::size_t read(std::span<float> out) override {
            while (!release_.load()) std::this_thread::sleep_for(1ms);
            const std::size_t n = std::min(out.size(), left_);
            std::fill_n(out.begin(), n, 0.5f);
            left_ -= n;
            return n;
        }

    private:
        std::atomic<bool>& release_;
        std::size_t left_ = 4410 * 2;
    };
    DiskRig rig;
    // Declared before the output, because the producer thread reads it until the output has joined
    // that thread.
    std::atomic<bool> release{false};
    {
        auto output = Output::open_default();
        ASSERT_TRUE(output.has_value());
        auto sink = output->new_sink();
        sink.append(std::make_unique<Stalling>(release));
        const auto before = std::filesystem::file_size(rig.file);
        // EXPECT and not ASSERT: leaving the test here would destroy the output while read still
        // waits for release, and joining the producer would never return.
        EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::file_size(rig.file) > before + 1'000'000; }))
            << "the device keeps writing while the source stalls";
        release = true;
        ASSERT_TRUE(testing::wait_until([&] { return sink.empty(); }));
    }
    EXPECT_EQ(rig.played(), std::vector<float>(4410 * 2, 0.5f));
}

// A stop that lets the ring play out, or that never drops the source.
TEST(Output, StopEndsPlaybackAtOnceAndDropsTheSource) {
    // Never ends by itself, so only a stop can finish it; the destructor reports that the source
    // was dropped.
    class Endless final : public Source {
    public:
        explicit Endless(std::shared_ptr<std::atomic<bool>> dropped) : dropped_(std::move(dropped)) {}
        ~Endless() override { dropped_->store(true); }
        std::uint16_t channels() const override { return 2; }
        std::uint32_t sample_rate() const override { return 44100; }
        std::size_t read(std::span<float> out) override {
            std::fill(out.begin(), out.end(), 0.5f);
            return out.size();
        }

    private:
        std::shared_ptr<std::atomic<bool>> dropped_;
    };
    DiskRig rig;
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    std::uintmax_t stopped_at = 0;
    {
        auto output = Output::open_default();
        ASSERT_TRUE(output.has_value());
        auto sink = output->new_sink();
        sink.append(std::make_unique<Endless>(dropped));
        ASSERT_TRUE(testing::wait_until([&] { return rig.played().size() > 100'000; }));
        sink.stop();
        stopped_at = std::filesystem::file_size(rig.file);
        // True at once, as stop sets the flag itself; the source goes later on the producer
        // thread, hence the wait below.
        EXPECT_TRUE(sink.empty());
        EXPECT_TRUE(testing::wait_until([&] { return dropped->load(); }));
        ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::file_size(rig.file) > stopped_at + 2'000'000; }));
    }
    const auto all = testing::read_disk_audio(rig.file);
    // Allow for the stdio buffer and the buffer the callback was writing when stop returned.
    const std::size_t quiet_from = stopped_at / sizeof(float) + 64 * 1024;
    ASSERT_LT(quiet_from, all.size());
    for (std::size_t i = quiet_from; i < all.size(); ++i) ASSERT_EQ(all[i], 0.0f) << i;
}

// Sources of another layout or rate played at the wrong speed or in one channel only.
TEST(Output, ConvertsChannelsAndRateToTheMixer) {
    DiskRig rig;
    {
        auto output = Output::open_default();
        ASSERT_TRUE(output.has_value());
        EXPECT_EQ(output->channels(), 2);
        EXPECT_EQ(output->sample_rate(), 44100u);
        auto sink = output->new_sink();
        // One second of mono at half the mixer's rate has to become about 44100 stereo frames; the
        // tolerance is 1 percent.
        sink.append(std::make_unique<BufferSource>(std::vector<float>(22050, 0.4f), 1, 22050));
        ASSERT_TRUE(testing::wait_until([&] { return sink.empty(); }));
    }
    const auto played = rig.played();
    EXPECT_NEAR(static_cast<double>(played.size() / 2), 44100.0, 441.0);
    // 1000 frames at each end are left out, so just the steady middle is held to 0.4. Both outputs
    // must match exactly.
    for (std::size_t f = 1000; f + 1000 < played.size() / 2; ++f) {
        ASSERT_NEAR(played[2 * f], 0.4f, 1e-3) << f;
        ASSERT_EQ(played[2 * f], played[2 * f + 1]) << f;
    }
}

// Channels mixed into the wrong outputs.
TEST(Output, ChannelMapTable) {
    struct Case {
        std::vector<float> in;
        std::uint16_t in_channels;
        std::uint16_t out_channels;
        std::vector<float> out;
    };
    // One input goes to every output. With more inputs than outputs, each output averages the
    // inputs that fall to it in turn: of six, the first takes (0.1 + 0.3 + 0.5) / 3 = 0.3. With
    // fewer, the inputs repeat.
    const std::vector<Case> cases = {
        {{0.5f, -0.5f}, 1, 2, {0.5f, 0.5f, -0.5f, -0.5f}},
        {{0.2f, 0.4f}, 2, 1, {0.3f}},
        {{0.1f, 0.2f}, 2, 2, {0.1f, 0.2f}},
        {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 6, 2, {0.3f, 0.4f}},
        {{0.1f, 0.2f}, 2, 4, {0.1f, 0.2f, 0.1f, 0.2f}},
    };
    for (const auto& c : cases) {
        std::vector<float> out(c.out.size());
        map_channels(c.in.data(), c.in.size() / c.in_channels, c.in_channels, out.data(), c.out_channels);
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6) << c.in_channels << "→" << c.out_channels;
    }
}

// A missing device reported without its cause, or as success.
TEST(Output, MissingDeviceNamesTheCause) {
    testing::ScopedEnv env;
    // SDL reads this variable when its audio part starts, so SDL_InitSubSystem fails and no device
    // is ever opened.
    env.set("SDL_AUDIODRIVER", "no-such-driver");
    auto output = Output::open_default();
    ASSERT_FALSE(output.has_value());
    EXPECT_TRUE(output.error().starts_with("Audiogerät nicht verfügbar: ")) << output.error();
    EXPECT_GT(output.error().size(), std::string("Audiogerät nicht verfügbar: ").size());
}

}  // namespace
}  // namespace tidelark::audio
