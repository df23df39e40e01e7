#include "app/jobs/measure_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/audio_fixtures.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::Reply;

// 120 s of a mono 8 kHz tone with a 2 s pause in the middle: past the first interim report, and one silence.
std::string wav_fixture() {
    constexpr std::uint32_t rate = 8000;
    auto samples = testing::tone(120 * rate, 1, rate, 0.0f, 0.3f, 440.0f);
    std::fill(samples.begin() + 60 * rate, samples.begin() + 62 * rate, 0.0f);
    auto bytes = testing::wav_bytes(samples, 1, rate);
    return std::string(bytes.begin(), bytes.end());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void start_measure(runtime::Runtime& runtime, const UiSender& sender, MeasureSource source, std::int64_t id,
                   std::shared_ptr<MeasureProgressCallback> progress = nullptr) {
    if (!progress) progress = std::make_shared<MeasureProgressCallback>(sender);
    jobs::JobGuard guard(sender, jobs::JobKind::Measure{id});
    runtime.spawn_blocking([&runtime, source = std::move(source), progress, id, guard = std::move(guard)]() mutable {
        measure_job(runtime, std::move(source), progress, id, std::move(guard));
    });
}

struct Seen {
    std::vector<UiMessage::MeasureFinished> finished;
    int progress = 0;
    int aborted = 0;
};

// Drains the channel until `finished` results have come, then 300 ms more for strays.
Seen collect(UiReceiver& rx, std::size_t finished) {
    Seen seen;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    bool draining = false;
    while (std::chrono::steady_clock::now() < deadline) {
        auto m = rx.recv_for(50ms);
        if (m) {
            if (auto* f = std::get_if<UiMessage::MeasureFinished>(&m->value)) seen.finished.push_back(std::move(*f));
            if (std::holds_alternative<UiMessage::MeasureProgress>(m->value)) ++seen.progress;
            if (std::holds_alternative<UiMessage::JobAborted>(m->value)) ++seen.aborted;
        }
        if (!draining && seen.finished.size() >= finished) {
            draining = true;
            deadline = std::chrono::steady_clock::now() + 300ms;
        }
    }
    return seen;
}

// Catches a missing or doubled result, and a stream measured differently from the same file on disk.
TEST(MeasureJob, FileAndStreamEachGiveExactlyOneMeasureFinished) {
    testing::TempDir dir;
    const std::string wav = wav_fixture();
    write_file(dir / "ep.wav", wav);
    HttpServer server;
    server.on("/ep.wav", Reply::bytes(wav, "audio/wav").throttle(4'000'000));

    runtime::Runtime runtime;
    auto [tx, rx] = make_ui_channel();
    start_measure(runtime, tx, MeasureSource{MeasureSource::File{dir / "ep.wav"}}, 1);
    start_measure(runtime, tx, MeasureSource{MeasureSource::Stream{server.url("/ep.wav")}}, 2);
    auto seen = collect(rx, 2);
    ASSERT_EQ(seen.finished.size(), 2u);
    EXPECT_EQ(seen.aborted, 0);
    EXPECT_GE(seen.progress, 1);  // the stream arrives slowly enough for the report after 90 s of audio
    std::map<std::int64_t, EpisodeAnalysis> by_id;
    for (auto& f : seen.finished) {
        ASSERT_TRUE(f.result) << f.result.error();
        by_id[f.episode_id] = *f.result;
    }
    ASSERT_EQ(by_id.size(), 2u);
    EXPECT_EQ(by_id[1], by_id[2]);
    EXPECT_TRUE(std::isfinite(by_id[1].loudness_lufs));
    ASSERT_EQ(by_id[1].silences.size(), 1u);
}

// Catches a measurement that runs on after the window is gone, or reports its stop with another text.
TEST(MeasureJob, ClosedUiChannelStopsTheMeasurementWithItsText) {
    HttpServer server;
    // Slow enough that the first interim report (after 90 s of audio, 200 ms of wall-clock time) comes.
    server.on("/ep.wav", Reply::bytes(wav_fixture(), "audio/wav").throttle(2'000'000));
    runtime::Runtime runtime;
    auto [tx, rx] = make_ui_channel();
    // The callback's channel is closed (the window went); the result is read on another.
    auto [gone_tx, gone_rx] = make_ui_channel();
    { auto dropped = std::move(gone_rx); }
    start_measure(runtime, tx, MeasureSource{MeasureSource::Stream{server.url("/ep.wav")}}, 5,
                  std::make_shared<MeasureProgressCallback>(gone_tx));
    auto seen = collect(rx, 1);
    ASSERT_EQ(seen.finished.size(), 1u);
    ASSERT_FALSE(seen.finished[0].result);
    EXPECT_EQ(seen.finished[0].result.error(), "Messung abgebrochen");
}

// Catches a failure reported without the text that tells where it happened.
TEST(MeasureJob, FailuresAreNamed) {
    testing::TempDir dir;
    write_file(dir / "noise.wav", std::string(20000, 'x'));
    HttpServer server;
    server.serve_status("/gone", 404);
    struct Case {
        MeasureSource source;
        std::string text;  // the whole text, or its start when it ends in ": "
    };
    const std::vector<Case> cases = {
        {{MeasureSource::File{dir / "fehlt.wav"}}, "Datei für die Messung: No such file or directory"},
        {{MeasureSource::File{dir / "noise.wav"}}, "Dekodieren für die Messung: "},
        {{MeasureSource::Stream{"ep.mp3"}}, "Ungültige URL: "},
        {{MeasureSource::Stream{server.url("/gone")}}, "Abruf für die Messung: HTTP-Status 404 Not Found"},
    };
    runtime::Runtime runtime;
    std::int64_t id = 0;
    for (const auto& c : cases) {
        auto [tx, rx] = make_ui_channel();
        start_measure(runtime, tx, c.source, ++id);
        auto seen = collect(rx, 1);
        ASSERT_EQ(seen.finished.size(), 1u) << c.text;
        EXPECT_EQ(seen.finished[0].episode_id, id);
        ASSERT_FALSE(seen.finished[0].result) << c.text;
        const auto& text = seen.finished[0].result.error();
        if (c.text.ends_with(": ")) EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        else EXPECT_EQ(text, c.text);
    }
}

}  // namespace
}  // namespace tidelark::ui
