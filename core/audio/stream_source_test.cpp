#include "core/audio/open.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/stream_reader.h"
#include "core/audio/stretch_source.h"
#include "testing/audio_fixtures.h"
#include "testing/http_server.h"

namespace tidelark::audio {
namespace {

using testing::HttpServer;
using testing::Reply;

constexpr std::uint32_t RATE = 8000;

// 40 s of mono 16-bit WAV at 8 kHz: 640 kB, so a late start lies far beyond the read-ahead.
std::string wav_fixture(std::size_t seconds = 40) {
    auto bytes = testing::wav_bytes(testing::tone(seconds * RATE, 1, RATE, 0.0f, 0.5f, 440.0f), 1, RATE);
    return std::string(bytes.begin(), bytes.end());
}

std::unique_ptr<ByteSource> memory(const std::string& bytes) {
    return std::make_unique<MemorySource>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Catches a stored position that is ignored, or a state built with another speed than the job captured.
TEST(StreamSource, StartsAtThePositionWithTheGivenSpeed) {
    auto built = build_stream_source(memory(wav_fixture()), 1.5f, 12'345);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->shared->speed.load(), 1.5f);
    EXPECT_EQ(built->shared->sample_rate.load(), RATE);
    EXPECT_EQ(built->shared->duration_ms.load(), 40'000u);
    EXPECT_EQ(built->shared->position_ms(), 12'345u);
    EXPECT_EQ(built->shared->seek_request_ms.load(), SEEK_NONE);
}

// Catches a late start that downloads everything before it instead of asking for the part it needs.
TEST(StreamSource, ThrottledStreamStartsLateThroughARangeRequest) {
    HttpServer server;
    const std::string wav = wav_fixture();
    server.on("/ep.wav", Reply::bytes(wav, "audio/wav").throttle(100'000));  // the whole file: 6.4 s
    auto reader = StreamReader::open(server.url("/ep.wav"));
    ASSERT_TRUE(reader) << reader.error().text;
    const auto started = std::chrono::steady_clock::now();
    auto built = build_stream_source(std::move(*reader), 1.0f, 30'000);
    ASSERT_TRUE(built) << built.error();
    std::vector<float> out(4096);
    EXPECT_GT(built->source->read(out), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    bool ranged = false;
    for (const auto& r : server.received()) ranged |= r.header("Range").has_value();
    EXPECT_TRUE(ranged);
    EXPECT_GE(built->shared->position_ms(), 30'000u);
}

// Catches a seek attempted on a stream whose end cannot be found (it would read garbage or hang).
TEST(StreamSource, StreamWithoutKnownLengthCannotStartLater) {
    HttpServer server;
    // Throttled, so that the end has not arrived when the decoder asks for the length.
    server.on("/live.wav", Reply::bytes(wav_fixture(), "audio/wav").as_chunked().throttle(1'000'000));
    auto reader = StreamReader::open(server.url("/live.wav"));
    ASSERT_TRUE(reader) << reader.error().text;
    auto built = build_stream_source(std::move(*reader), 1.0f, 5'000);
    ASSERT_FALSE(built);
    EXPECT_TRUE(starts_with(built.error(), "Fortsetzen nicht möglich: ")) << built.error();

    auto again = StreamReader::open(server.url("/live.wav"));
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(build_stream_source(std::move(*again), 1.0f, 0)) << "from the start it plays";
}

}  // namespace
}  // namespace tidelark::audio
