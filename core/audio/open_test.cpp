/*
 * Runs prepare_source on WAV bytes built in memory, once with a start in the middle of the clip
 * and twice with input that must fail. The results are judged from the shared state it fills, the
 * samples left to read and the wording of its errors.
 */
#include "core/audio/open.h"

#include <gtest/gtest.h>

#include "testing/audio_fixtures.h"

namespace tidelark::audio {
namespace {

std::unique_ptr<ByteSource> wav(double seconds, std::uint16_t channels = 2, std::uint32_t rate = 44100) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    return std::make_unique<MemorySource>(
        testing::wav_bytes(testing::tone(frames, channels, rate, 0.3f, 0.2f, 440.0f), channels, rate));
}

// A source that does not report rate and duration, or does not start where asked.
TEST(PrepareSource, WritesTheFormatAndStartsAtTheGivenPosition) {
    auto shared = std::make_shared<PlayerShared>();
    // The rate differs from the 44100 that PlayerShared starts with, so the check below shows that
    // it was really written.
    auto prepared = prepare_source(wav(3.0, 2, 22050), shared, 1500);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    EXPECT_EQ(prepared->shared, shared);
    EXPECT_EQ(shared->sample_rate.load(), 22050u);
    EXPECT_EQ(shared->duration_ms.load(), 3000u);
    EXPECT_EQ(shared->position_frames.load(), 22050u * 3 / 2);
    EXPECT_EQ(shared->seek_request_ms.load(), SEEK_NONE);
    // Room for the full three seconds, so a source that began at 0 would give about 66150 frames
    // and miss the expected 33075 by far more than the 441 allowed.
    std::vector<float> out(2 * 22050 * 3);
    std::size_t total = 0;
    while (const std::size_t n = prepared->source->read(std::span<float>(out).subspan(total))) total += n;
    EXPECT_NEAR(static_cast<double>(total / 2), 22050 * 1.5, 22050 * 0.02);
}

// Failures reported without the opening's prefix, or a bad start position played from 0.
TEST(PrepareSource, FailuresCarryTheirTexts) {
    auto empty = prepare_source(std::make_unique<MemorySource>(std::vector<std::uint8_t>{}),
                                std::make_shared<PlayerShared>(), 0);
    ASSERT_FALSE(empty.has_value());
    EXPECT_TRUE(empty.error().starts_with("Dekodierfehler: ")) << empty.error();

    auto past_end = prepare_source(wav(1.0), std::make_shared<PlayerShared>(), 5000);
    ASSERT_FALSE(past_end.has_value());
    EXPECT_TRUE(past_end.error().starts_with("Fortsetzen nicht möglich: ")) << past_end.error();
}

}  // namespace
}  // namespace tidelark::audio
