/*
 * Checks the stretching source and its skip cursor against in-memory input. make() wires a
 * BufferInput, a fresh PlayerShared and the source together, and drain() pulls samples in bulk.
 * Tests then change the shared state between reads and look at the samples, the position counter
 * and the seeks the input logged. Since the source looks at that state once per refill, a change
 * shows up only after the samples already stretched have been handed out, and several checks allow
 * for that.
 */
#include "core/audio/stretch_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "testing/audio_fixtures.h"
#include "testing/log_capture.h"

namespace tidelark::audio {
namespace {

using testing::BufferInput;
using namespace std::chrono_literals;

// Holds the input's log as well, because the input itself disappears into the source and its seeks
// could not be seen otherwise.
struct Rig {
    std::unique_ptr<StretchSource> source;
    std::shared_ptr<PlayerShared> shared;
    std::shared_ptr<BufferInput::Log> log;
};

Rig make(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate, float speed = 1.0f,
         float gain = 1.0f) {
    auto input = std::make_unique<BufferInput>(std::move(samples), channels, rate);
    auto log = input->log();
    auto shared = std::make_shared<PlayerShared>();
    // Speed has to be set before create(), which reads it for the first tempo. The gain is first
    // read at the first refill.
    shared->speed = speed;
    shared->gain = gain;
    auto source = StretchSource::create(std::move(input), shared);
    EXPECT_TRUE(source.has_value());
    return {std::move(*source), shared, log};
}

// The limit counts samples, not frames. Each request is cut to what is left of it, so the source
// is not advanced past the limit.
std::vector<float> drain(StretchSource& source, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::vector<float> out;
    std::vector<float> chunk(4096);
    while (out.size() < limit) {
        const std::size_t n = source.read(std::span<float>(chunk).first(std::min(chunk.size(), limit - out.size())));
        if (n == 0) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

// A stretcher fed the wrong tempo, a lost flush tail or a wrong position count.
TEST(StretchSource, OutputLengthAndPositionFollowTheTempo) {
    // Four seconds, 176,400 frames. At tempo 2.0 about 88,200 should come out, give or take 882 +
    // 1024.
    constexpr std::size_t frames = 4 * 44100;
    for (float tempo : {0.5f, 1.0f, 1.5f, 2.0f, 4.0f}) {
        SCOPED_TRACE(tempo);
        auto rig = make(testing::tone(frames, 2, 44100, 0.3f, 0.2f, 440.0f), 2, 44100, tempo);
        const auto out = drain(*rig.source);
        const double out_frames = static_cast<double>(out.size() / 2);
        EXPECT_NEAR(out_frames, frames / tempo, frames / tempo * 0.01 + 1024);
        // The same target for each tempo: fewer output frames each count for more source frames.
        EXPECT_NEAR(static_cast<double>(rig.shared->position_frames.load()), frames, frames * 0.01 + 1024);
    }
}

// Position added per sample instead of per frame, or rounded instead of carried.
TEST(StretchSource, EachOutputFrameAdvancesThePositionByTheTempo) {
    // The total goes 1.5, then 3.0. Rounding each frame would give 2 and 4, dropping the fraction
    // 1 and 2.
    auto rig = make(std::vector<float>(8000, 0.25f), 1, 8000, 1.5f);
    ASSERT_TRUE(rig.source->next().has_value());
    EXPECT_EQ(rig.shared->position_frames.load(), 1u);
    ASSERT_TRUE(rig.source->next().has_value());
    EXPECT_EQ(rig.shared->position_frames.load(), 3u);

    auto stereo = make(std::vector<float>(16000, 0.25f), 2, 8000, 1.0f);
    ASSERT_TRUE(stereo.source->next().has_value());
    EXPECT_EQ(stereo.shared->position_frames.load(), 0u) << "half a frame is no frame yet";
    ASSERT_TRUE(stereo.source->next().has_value());
    EXPECT_EQ(stereo.shared->position_frames.load(), 1u);
}

// Gain not clamped, or ramped from 1.0 on the first fill instead of taken at once.
TEST(StretchSource, FirstGainIsTakenAtOnceAndClamped) {
    // The same input at gain 1.0 gives the stretcher's own output to compare with.
    auto reference = make(std::vector<float>(8000, 0.5f), 1, 8000);
    const auto plain = drain(*reference.source, 2000);
    struct Case {
        float gain;
        float applied;
    };
    // 3.0 lies above the upper clamp; 0.0 and -1.0 lie below the lower one and end at MIN_GAIN.
    for (const Case c : {Case{0.5f, 0.5f}, Case{3.0f, 1.0f}, Case{0.0f, MIN_GAIN}, Case{-1.0f, MIN_GAIN}}) {
        SCOPED_TRACE(c.gain);
        auto rig = make(std::vector<float>(8000, 0.5f), 1, 8000, 1.0f, c.gain);
        const auto out = drain(*rig.source, 2000);
        ASSERT_EQ(out.size(), plain.size());
        // Holds from the first sample on, because current gain and target are equal and the ramp
        // step is zero.
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], plain[i] * c.applied) << i;
    }
}

// A gain change that jumps, or ramps with the wrong time constant.
TEST(StretchSource, LaterGainChangesRampWithHalfASecondTimeConstant) {
    EXPECT_NEAR(gain_coefficient(2, 44100), 2.2675e-05f, 0.01e-05f);
    auto reference = make(std::vector<float>(8 * 8000, 0.5f), 1, 8000);
    const auto plain = drain(*reference.source);
    auto rig = make(std::vector<float>(8 * 8000, 0.5f), 1, 8000);
    // Starts the gain at 1.0, so the later change has something to ramp from.
    auto out = drain(*rig.source, 1000);
    rig.shared->gain = 0.25f;
    const auto rest = drain(*rig.source);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_EQ(out.size(), plain.size());

    // Dividing by the reference run leaves the gain alone. Near-silent samples keep 1.0, as their
    // quotient would be mostly rounding noise.
    std::vector<float> ratio(out.size(), 1.0f);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::fabs(plain[i]) > 0.1f) ratio[i] = out[i] / plain[i];
    // The new gain waits for the next refill, so the exact sample is searched for. The first step
    // lowers the ratio by about 0.00019, well past the 0.99999 threshold.
    std::size_t change = 1000;
    while (change < ratio.size() && ratio[change] > 0.99999f) ++change;
    // Also keeps the indexes used below in range.
    ASSERT_LT(change + 40000, ratio.size());
    EXPECT_NEAR(ratio[change], 1.0f - 0.75f * gain_coefficient(1, 8000), 1e-5f) << "one step, no jump";
    // After half a second (4000 mono samples at 8 kHz) 1/e of the distance remains.
    EXPECT_NEAR(ratio[change + 4000], 0.25f + 0.75f * std::exp(-1.0f), 0.002f);
    // Ten time constants on, 0.75 · e^-10, about 0.00003, is left of the distance.
    EXPECT_NEAR(ratio[change + 40000], 0.25f, 0.001f);
    // The ramp may only fall; the small allowance covers float rounding.
    for (std::size_t i = change + 1; i < change + 8000; ++i) ASSERT_LE(ratio[i], ratio[i - 1] + 1e-6f) << i;
}

// A span check that misses the inclusive start, or fires on the exclusive end.
TEST(StretchSource, PositionInsideASpanSeeksToItsEnd) {
    struct Case {
        std::uint64_t position_ms;
        bool skips;
    };
    for (const Case c : {Case{10000, true}, Case{11999, true}, Case{12000, false}, Case{9999, false}}) {
        SCOPED_TRACE(c.position_ms);
        // At 1 kHz a frame lasts one millisecond, so frame and millisecond positions are the same
        // number.
        auto rig = make(std::vector<float>(20 * 1000, 0.25f), 1, 1000);
        rig.shared->replace_skip_spans(std::make_shared<const std::vector<SkipSpan>>(std::vector<SkipSpan>{{10000, 12000}}));
        rig.shared->position_frames = c.position_ms;
        ASSERT_TRUE(rig.source->next().has_value());
        if (c.skips) {
            ASSERT_EQ(rig.log->seeks.size(), 1u);
            EXPECT_EQ(rig.log->seeks[0], 12s);
            // The seek sets 12000 and the one sample handed out adds a frame.
            EXPECT_EQ(rig.shared->position_frames.load(), 12001u);
        } else {
            EXPECT_TRUE(rig.log->seeks.empty());
        }
        EXPECT_EQ(rig.shared->seek_request_ms.load(), SEEK_NONE);
    }
}

// A cursor that never rewinds, or that keeps its place across a new span list.
TEST(SkipCursor, ScansForwardRewindsOnBackwardsAndOnNewGeneration) {
    const std::vector<SkipSpan> spans = {{100, 200}, {300, 400}};
    SkipCursor cursor;
    EXPECT_EQ(cursor.check(spans, 50), std::nullopt);
    EXPECT_EQ(cursor.cursor(), 0u);
    EXPECT_EQ(cursor.check(spans, 150), 200u);
    EXPECT_EQ(cursor.cursor(), 1u);
    EXPECT_EQ(cursor.check(spans, 250), std::nullopt);
    EXPECT_EQ(cursor.cursor(), 1u);
    EXPECT_EQ(cursor.check(spans, 350), 400u);
    EXPECT_EQ(cursor.cursor(), 2u);
    // 120 is below the last position, 350, so the cursor at 2 is ignored.
    EXPECT_EQ(cursor.check(spans, 120), 200u) << "a seek backwards scans from the start";

    EXPECT_EQ(cursor.check(spans, 350), 400u);
    const std::vector<SkipSpan> fresh = {{100, 200}, {355, 500}};
    // The cursor stands at 2, past the end of the list, so 360 is not found although it lies in
    // {355,500}.
    EXPECT_EQ(cursor.check(fresh, 360), std::nullopt) << "without a new generation the old cursor stands";
    cursor.observe_generation(1);
    EXPECT_EQ(cursor.check(fresh, 361), 500u);
}

// ms × rate overflowing into a small position, or the end read as "no request".
TEST(StretchSource, SpanEndingAtTheLargestTimeDoesNotOverflow) {
    testing::LogCapture logs("tidelark_core::audio");
    auto rig = make(std::vector<float>(2 * 44100, 0.25f), 1, 44100);
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // The position starts at 0, inside the span, so the first refill already asks for the jump.
    rig.shared->replace_skip_spans(std::make_shared<const std::vector<SkipSpan>>(std::vector<SkipSpan>{{0, max}}));
    const auto out = drain(*rig.source, 5000);
    EXPECT_EQ(out.size(), 5000u) << "a refused seek keeps playing";
    // One seek despite further refills, because the cursor has moved past the refused span.
    ASSERT_EQ(rig.log->seeks.size(), 1u);
    EXPECT_EQ(rig.log->seeks[0], std::chrono::nanoseconds::max());
    // Counting on from the maximum must stay there instead of wrapping round to a small position.
    EXPECT_EQ(rig.shared->position_frames.load(), max);
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_EQ(logs.lines()[0], "WARN Spulen nicht möglich: Position hinter dem Ende");
}

// A refused seek that stops the stream, or that overwrites the writer's position.
TEST(StretchSource, RefusedSeekRequestWarnsAndPlaysOn) {
    testing::LogCapture logs("tidelark_core::audio");
    auto rig = make(std::vector<float>(1000, 0.25f), 1, 1000);
    rig.shared->request_seek(999999);
    EXPECT_EQ(rig.shared->position_frames.load(), 999999u);
    ASSERT_TRUE(rig.source->next().has_value());
    EXPECT_EQ(rig.shared->seek_request_ms.load(), SEEK_NONE) << "a request runs once";
    // The refused seek leaves the requested 999999 in place, and the sample played adds one.
    EXPECT_EQ(rig.shared->position_frames.load(), 1000000u);
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"WARN Spulen nicht möglich: Position hinter dem Ende"});
}

// A seek that leaves old stretched audio in the pipeline or the position unset.
TEST(StretchSource, SeekRequestPlaysFromTheTargetAtTheNextRefill) {
    std::vector<float> ramp(10000);
    // Each value tells its place: sample 500 is 0.125, sample 8000 is 0.5. The level of an output
    // sample thus shows where it came from.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.1f + static_cast<float>(i) / 20000.0f;
    auto rig = make(ramp, 1, 1000);
    drain(*rig.source, 500);
    rig.shared->request_seek(8000);
    EXPECT_EQ(rig.shared->position_ms(), 8000u) << "the position reads as the target at once";
    const auto out = drain(*rig.source);
    // Samples stretched before the request still come out first; k is where the audio from the
    // target begins.
    std::size_t k = 0;
    while (k < out.size() && out[k] < 0.49f) ++k;
    ASSERT_LT(k, out.size());
    // 0.35 belongs to sample 5000, so anything from there up to the target would fail.
    for (std::size_t i = 0; i < k; ++i) ASSERT_LT(out[i], 0.35f) << "audio between old place and target";
    for (std::size_t i = k; i < out.size(); ++i) ASSERT_GT(out[i], 0.49f) << i;
    EXPECT_NEAR(static_cast<double>(out.size() - k), 2000.0, 100.0);
    // Leftover samples also advance the position, but the seek sets it back to 8000 before the
    // last 2000 are counted.
    EXPECT_NEAR(static_cast<double>(rig.shared->position_frames.load()), 10000.0, 100.0);
    ASSERT_EQ(rig.log->seeks.size(), 1u);
    EXPECT_EQ(rig.log->seeks[0], 8s);
}

// A trailing partial frame put into the stretcher, or a source that never ends.
TEST(StretchSource, DecoderEndingInsideAFrameFinishes) {
    // Delivers one and a half stereo frames, then the end.
    class ThreeSamples final : public DecodedInput {
    public:
        std::uint16_t channels() const override { return 2; }
        std::uint32_t sample_rate() const override { return 8000; }
        std::optional<std::chrono::nanoseconds> total_duration() const override { return std::nullopt; }
        Result<std::size_t> read(std::span<float> out) override {
            if (done_) return std::size_t{0};
            done_ = true;
            std::fill_n(out.begin(), 3, 0.5f);
            return std::size_t{3};
        }
        Result<void> seek(std::chrono::nanoseconds) override { return fail(Error::message("nein")); }

    private:
        bool done_ = false;
    };
    auto shared = std::make_shared<PlayerShared>();
    auto source = StretchSource::create(std::make_unique<ThreeSamples>(), shared);
    ASSERT_TRUE(source.has_value());
    // The limit stops the loop if the source should never end.
    const auto out = drain(**source, 100000);
    EXPECT_LT(out.size(), 100000u);
    EXPECT_EQ(out.size() % 2, 0u);
    EXPECT_FALSE((*source)->next().has_value());
    EXPECT_EQ(shared->duration_ms.load(), 0u);
    EXPECT_EQ((*source)->total_duration(), std::nullopt);
}

// Building without writing rate and duration, or accepting what SoundTouch cannot take.
TEST(StretchSource, BuildingWritesRateAndDurationAndRefusesTooManyChannels) {
    // 77,175 stereo frames at 22,050 Hz last 3.5 seconds.
    auto rig = make(std::vector<float>(2 * 22050 * 3 + 2 * 11025, 0.1f), 2, 22050);
    EXPECT_EQ(rig.shared->sample_rate.load(), 22050u);
    EXPECT_EQ(rig.shared->duration_ms.load(), 3500u);
    EXPECT_EQ(rig.source->total_duration(), std::chrono::milliseconds(3500));

    auto shared = std::make_shared<PlayerShared>();
    auto wide = StretchSource::create(std::make_unique<BufferInput>(std::vector<float>(17 * 100), 17, 8000), shared);
    ASSERT_FALSE(wide.has_value());
    EXPECT_EQ(wide.error().text, "Zu viele Kanäle für die Wiedergabe: 17 (höchstens 16)");
}

// try_seek that keeps a pending request or hides the decoder's refusal.
TEST(StretchSource, TrySeekDropsThePendingRequest) {
    auto rig = make(std::vector<float>(4000, 0.25f), 1, 1000);
    rig.shared->request_seek(3000);
    ASSERT_TRUE(rig.source->try_seek(1500ms).has_value());
    EXPECT_EQ(rig.shared->seek_request_ms.load(), SEEK_NONE);
    EXPECT_EQ(rig.shared->position_frames.load(), 1500u);
    const auto refused = rig.source->try_seek(10s);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "Position hinter dem Ende");
    // The dropped request for 3000 ms never reached the decoder, while the refused 10 s did.
    EXPECT_EQ(rig.log->seeks, (std::vector<std::chrono::nanoseconds>{1500ms, 10s}));
}

}  // namespace
}  // namespace tidelark::audio
