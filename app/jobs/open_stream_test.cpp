/*
 * Exercises stream openings end to end: a local server supplies the audio, a blocking job opens
 * it, and the test plays the window's part by reading the channel. One test checks how failures
 * are worded and counted, the other that generations decide which of two finished openings is
 * played. The helpers keep listening briefly after the expected messages, so a duplicate or late
 * abort shows up in the count.
 */
#include "app/jobs/open_stream.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/jobs/generation.h"
#include "app/jobs/ui_channel.h"
#include "core/audio/player.h"
#include "testing/audio_fixtures.h"
#include "testing/http_server.h"
#include "testing/scoped_env.h"

namespace tidelark::audio {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::Reply;
using ui::UiMessage;

// Builds a mono 8 kHz tone of the given length; 10 seconds make 80,000 samples, which the player
// should later report as 10,000 ms.
std::string wav_fixture(std::size_t seconds) {
    constexpr std::uint32_t rate = 8000;
    auto bytes = testing::wav_bytes(testing::tone(seconds * rate, 1, rate, 0.0f, 0.5f, 440.0f), 1, rate);
    return std::string(bytes.begin(), bytes.end());
}

// The guard carries the same generation as the opening. The job holds `runtime` by reference, so
// the caller must keep it alive until the job ends.
void start_opening(runtime::Runtime& runtime, const ui::UiSender& sender, std::string url, std::uint64_t generation) {
    StreamOpening opening{std::move(url), 1.0f, 0, generation, Episode{},
                          jobs::JobGuard(sender, jobs::JobKind::Playback{generation})};
    runtime.spawn_blocking(
        [&runtime, opening = std::move(opening)]() mutable { open_stream(runtime, std::move(opening)); });
}

// Every message until `count` have come (or 20 s have passed), and any that follow within 300 ms.
std::vector<UiMessage> receive(ui::UiReceiver& rx, std::size_t count) {
    std::vector<UiMessage> out;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    bool draining = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // The short wait lets the loop look at the deadline again even when nothing arrives.
        if (auto m = rx.recv_for(50ms)) out.push_back(std::move(*m));
        // The flag lets the deadline be reset only once. Without it, each pass after the last
        // expected message would grant another 300 ms and the loop would never end.
        if (!draining && out.size() >= count) {
            draining = true;
            deadline = std::chrono::steady_clock::now() + 300ms;
        }
    }
    return out;
}

// Catches a failure sent without the text that names it, sent twice, or ending as JobAborted.
TEST(OpenStream, EveryFailureIsReportedOnceWithItsText) {
    HttpServer server;
    server.serve_status("/gone", 404);
    server.on("/noise", Reply::bytes(std::string(20000, 'x'), "audio/mpeg"));
    struct Case {
        std::string url;
        std::string prefix;
    };
    // Each case fails at a later stage: the first has no scheme and is refused by the URL parser,
    // the second gets a 404 when the reader opens, and the third connects but delivers bytes that
    // cannot be decoded.
    const std::vector<Case> cases = {
        {"ep.mp3", "Ungültige URL: "},
        {server.url("/gone"), "Streaming-Fehler: HTTP-Status 404 Not Found"},
        {server.url("/noise"), "Dekodierfehler: "},
    };
    runtime::Runtime runtime;
    std::uint64_t generation = 0;
    for (const auto& c : cases) {
        // A fresh channel per case keeps a stray message from being counted in the next one.
        auto [tx, rx] = ui::make_ui_channel();
        // Generations run 1, 2, 3, so a message carrying a fixed or default generation is noticed.
        start_opening(runtime, tx, c.url, ++generation);
        auto messages = receive(rx, 1);
        ASSERT_EQ(messages.size(), 1u) << c.url;
        auto* opened = std::get_if<UiMessage::PlaybackOpened>(&messages[0].value);
        ASSERT_NE(opened, nullptr) << c.url;
        EXPECT_EQ(opened->generation, generation);
        ASSERT_FALSE(opened->outcome) << c.url;
        EXPECT_EQ(opened->outcome.error().rfind(c.prefix, 0), 0u) << opened->outcome.error();
    }
    EXPECT_EQ(server.request_count("/ep.mp3"), 0u);  // refused before any traffic
}

// Catches a slow older opening that overtakes the newer one and plays in its place, or a stream that does not play.
TEST(OpenStream, TwoOpeningsInARowOnlyTheNewerPlays) {
    testing::ScopedEnv env;
    // SDL's dummy driver needs no sound hardware; it has to be set before the player is created.
    env.set("SDL_AUDIODRIVER", "dummy");
    auto player = Player::create();
    ASSERT_TRUE(player) << player.error();
    // Held paused so that playback begins only after the duration has been checked.
    player->set_paused(true);

    HttpServer server;
    // The older stream is both longer and throttled harder (300,000 against 1,000,000), so the
    // newer one can overtake it.
    server.on("/old.wav", Reply::bytes(wav_fixture(40), "audio/wav").throttle(300'000));
    server.on("/new.wav", Reply::bytes(wav_fixture(10), "audio/wav").throttle(1'000'000));
    runtime::Runtime runtime;
    auto [tx, rx] = ui::make_ui_channel();
    jobs::Generation playback;
    // The order of these calls matters: the second `advance` makes the first generation stale
    // while its job is still running.
    start_opening(runtime, tx, server.url("/old.wav"), playback.advance());
    start_opening(runtime, tx, server.url("/new.wav"), playback.advance());

    auto messages = receive(rx, 2);
    // Both openings report; the job does not suppress a stale result, the receiver has to discard
    // it. The checks below hold whichever message comes first.
    ASSERT_EQ(messages.size(), 2u);
    int started = 0;
    for (auto& m : messages) {
        auto* opened = std::get_if<UiMessage::PlaybackOpened>(&m.value);
        ASSERT_NE(opened, nullptr);
        ASSERT_TRUE(opened->outcome) << opened->outcome.error();
        // The window's rule: a stale result is released unplayed.
        if (!playback.is_current(opened->generation)) continue;
        player->start_source(std::move(*opened->outcome));
        ++started;
    }
    EXPECT_EQ(started, 1);
    // The older file would give 40,000 here, so the length tells which source was started.
    EXPECT_EQ(player->duration_ms(), 10'000u);  // the newer episode
    player->set_paused(false);
    EXPECT_TRUE(testing::wait_until([&] { return player->position_ms() >= 300; }, 5s)) << "it plays";
}

}  // namespace
}  // namespace tidelark::audio
