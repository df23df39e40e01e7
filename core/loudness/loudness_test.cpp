#include "core/loudness/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/audio/decoder.h"
#include "core/audio/frames.h"
#include "testing/ffmpeg_tool.h"
#include "testing/temp_dir.h"

namespace tidelark::loudness {
namespace {

using testing::TempDir;

// Audio made up on the fly: `sample(frame, channel)` for `frames` frames.
class GeneratedSource : public audio::SampleSource {
public:
    GeneratedSource(std::uint16_t channels, std::uint32_t rate, std::uint64_t frames,
                    std::function<float(std::uint64_t, std::uint16_t)> sample)
        : channels_(channels), rate_(rate), frames_(frames), sample_(std::move(sample)) {}

    std::uint16_t channels() const override { return channels_; }
    std::uint32_t sample_rate() const override { return rate_; }
    Result<std::size_t> read(std::span<float> out) override {
        largest_read = std::max(largest_read, out.size());
        std::size_t n = 0;
        while (n + channels_ <= out.size() && next_ < frames_) {
            for (std::uint16_t c = 0; c < channels_; ++c) out[n++] = sample_(next_, c);
            ++next_;
        }
        return n;
    }
    std::uint64_t produced() const { return next_; }
    std::size_t largest_read = 0;

private:
    std::uint16_t channels_;
    std::uint32_t rate_;
    std::uint64_t frames_;
    std::function<float(std::uint64_t, std::uint16_t)> sample_;
    std::uint64_t next_ = 0;
};

const ProgressCallback no_progress = [](std::int64_t, const EpisodeAnalysis&) { return true; };

EpisodeAnalysis measure(audio::SampleSource& source, std::uint32_t threads = measure_threads()) {
    auto m = analyze(source, no_progress, 1, [] { return std::chrono::steady_clock::now(); }, threads);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text);
    if (!m || !std::holds_alternative<EpisodeAnalysis>(*m)) return {};
    return std::get<EpisodeAnalysis>(*m);
}

EpisodeAnalysis measure_file(const std::filesystem::path& path, std::uint32_t threads = measure_threads()) {
    auto decoder = audio::Decoder::open(std::move(*audio::FileSource::open(path)));
    EXPECT_TRUE(decoder.has_value()) << (decoder ? "" : decoder.error().text);
    return measure(**decoder, threads);
}

// Measured in segments, the audio must read as in one pass: the same integrated loudness
// within 0.1 LU, the same true peak within 0.1 dB and the same silences within 10 ms.
void expect_as_in_one_pass(const EpisodeAnalysis& one_pass, const EpisodeAnalysis& segmented) {
    ASSERT_TRUE(std::isfinite(one_pass.loudness_lufs));
    EXPECT_NEAR(segmented.loudness_lufs, one_pass.loudness_lufs, 0.1f);
    EXPECT_NEAR(segmented.peak_dbtp, one_pass.peak_dbtp, 0.1f);
    ASSERT_EQ(segmented.silences.size(), one_pass.silences.size());
    for (std::size_t i = 0; i < one_pass.silences.size(); ++i) {
        SCOPED_TRACE("silence " + std::to_string(i));
        EXPECT_NEAR(static_cast<double>(segmented.silences[i].start_ms),
                    static_cast<double>(one_pass.silences[i].start_ms), 10.0);
        EXPECT_NEAR(static_cast<double>(segmented.silences[i].end_ms),
                    static_cast<double>(one_pass.silences[i].end_ms), 10.0);
    }
}

// A repeatable noise sample in [-1, 1) for frame f and channel c.
float noise(std::uint64_t f, std::uint16_t c) {
    std::uint64_t x = (f * 2 + c + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<float>(static_cast<double>(x >> 11) / 4503599627370496.0 - 1.0);
}

// A tone with digital silence between [from, to) seconds.
auto tone_with_gaps(std::uint32_t rate, std::vector<std::pair<double, double>> gaps) {
    return [rate, gaps](std::uint64_t f, std::uint16_t) {
        double t = static_cast<double>(f) / rate;
        for (auto [from, to] : gaps)
            if (t >= from && t < to) return 0.0f;
        return static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t));
    };
}

// Catches a wrong meter set-up (mode, channel weighting, gate): the EBU reference
// signal, a stereo 1 kHz sine at -23 dBFS peak, made and decoded by ffmpeg.
TEST(Loudness, ReferenceSineReadsMinus23Lufs) {
    TempDir dir;
    testing::ffmpeg_generate("aevalsrc='0.0707945784*sin(2*PI*1000*t)|0.0707945784*sin(2*PI*1000*t)'",
                             {"-t", "20", "-ar", "48000", "-c:a", "pcm_f32le"}, dir / "ref.wav");
    auto a = measure_file(dir / "ref.wav");
    EXPECT_NEAR(a.loudness_lufs, -23.0f, 0.1f);
    EXPECT_NEAR(a.peak_dbtp, -23.0f, 0.1f);
    EXPECT_TRUE(a.silences.empty());
}

// Catches silences reported for audio that has no loudness at all, and a finite peak of zero.
TEST(Loudness, DigitalSilenceHasNoLoudnessNoSilencesAndNoPeak) {
    GeneratedSource source(2, 44100, 44100 * 5, [](auto, auto) { return 0.0f; });
    auto a = measure(source);
    EXPECT_FALSE(std::isfinite(a.loudness_lufs));
    EXPECT_TRUE(a.silences.empty());
    EXPECT_EQ(a.peak_dbtp, -std::numeric_limits<float>::infinity());
}

// Catches the open window being lost at the end: audio shorter than one window still
// gives one envelope value and a peak, and no loudness (less than one gating block).
TEST(Loudness, AudioShorterThanOneWindow) {
    auto analyzer = std::move(*Analyzer::create(1, 48000));
    std::vector<float> samples(500, 0.5f);
    ASSERT_TRUE(analyzer.add_samples(samples));
    EXPECT_TRUE(analyzer.envelope().empty());
    auto a = std::move(analyzer).finish();
    ASSERT_TRUE(a);
    EXPECT_FALSE(std::isfinite(a->loudness_lufs));
    // The sample peak counts even where the true-peak filter has barely started.
    EXPECT_GE(a->peak_dbtp, 20 * std::log10(0.5f) - 0.01f);
    EXPECT_LT(a->peak_dbtp, 0.0f);
}

// Catches windows of the wrong size per rate (882, 960, 220 frames; one frame below 100 Hz).
TEST(Loudness, WindowSizeFollowsTheRate) {
    struct Case {
        std::uint32_t rate;
        std::size_t frames_per_window;
    };
    for (Case c : {Case{44100, 882}, Case{48000, 960}, Case{11025, 220}, Case{50, 1}}) {
        SCOPED_TRACE(c.rate);
        auto analyzer = Analyzer::create(1, c.rate);
        ASSERT_TRUE(analyzer) << analyzer.error().text;
        std::vector<float> samples(c.frames_per_window * 3 - 1, 0.25f);
        ASSERT_TRUE(analyzer->add_samples(samples));
        EXPECT_EQ(analyzer->envelope().size(), 2u);
        EXPECT_NEAR(analyzer->envelope()[0], 0.25f, 1e-6f);
    }
}

// Catches silences at the wrong place or of the wrong length, the 400 ms minimum
// (20 windows yes, 19 no) and a silence that runs to the end (partial last window counted).
TEST(Loudness, SilencesAtTheirPlaces) {
    const std::uint32_t rate = 48000;
    GeneratedSource source(2, rate, rate * 10 + 480,
                           tone_with_gaps(rate, {{1.0, 1.4}, {3.0, 3.38}, {5.0, 7.5}, {9.0, 100}}));
    auto a = measure(source);
    ASSERT_TRUE(std::isfinite(a.loudness_lufs));
    std::vector<Silence> expected = {{1000, 1400}, {5000, 7500}, {9000, 10020}};
    EXPECT_EQ(a.silences, expected);
}

// Catches the 11,025 Hz path: windows of 220 frames counted as 20 ms each, so positions
// drift a little; the silence is found from a real file.
TEST(Loudness, ElevenKilohertzFile) {
    TempDir dir;
    testing::ffmpeg_generate("aevalsrc='0.3*sin(2*PI*440*t)*(lt(t,2)+gte(t,3))'",
                             {"-t", "5", "-ar", "11025", "-ac", "1", "-c:a", "pcm_s16le"}, dir / "low.wav");
    auto a = measure_file(dir / "low.wav");
    // Windows 101..149 (frames 22220..33000) are the first and last wholly silent ones.
    std::vector<Silence> expected = {{2020, 3000}};
    EXPECT_EQ(a.silences, expected);
}

// Catches multi-channel audio measured incompletely or in chunks that split frames.
TEST(Loudness, SixChannelFileMeasuredToTheEnd) {
    TempDir dir;
    std::string ch = "0.2*sin(2*PI*300*t)*lt(t,3)";
    testing::ffmpeg_generate("aevalsrc='" + ch + "|" + ch + "|" + ch + "|" + ch + "|" + ch + "|" + ch + "'",
                             {"-t", "4", "-ar", "48000", "-c:a", "flac"}, dir / "six.flac");
    auto a = measure_file(dir / "six.flac");
    ASSERT_TRUE(std::isfinite(a.loudness_lufs));
    std::vector<Silence> expected = {{3000, 4000}};
    EXPECT_EQ(a.silences, expected);

    GeneratedSource source(6, 48000, 48000, [](auto f, auto) { return f % 2 ? 0.1f : -0.1f; });
    ASSERT_TRUE(analyze(source, no_progress, 1));
    EXPECT_EQ(source.largest_read, 8190u);
    EXPECT_EQ(source.produced(), 48000u);
}

// Catches interim results at the wrong audio positions, too often, at the end, made
// within 200 ms of wall-clock time, or not covering the audio from its start up to the
// measured position: the whole audio read in one pass, whole segments otherwise.
TEST(Loudness, InterimResultsFollowAudioTimeAndWallClock) {
    struct Case {
        const char* name;
        std::vector<int> clock_steps_ms;  // how far the clock moves at each reading (last repeats)
        std::vector<std::uint64_t> one_pass_reports_s;
        std::vector<std::uint64_t> segmented_reports_s;
    };
    const std::vector<Case> cases = {
        // In one pass due at 90.112 s of audio, then 60 s after each due point (at chunk
        // ends); in segments due at the segment border that reaches the point.
        {"clock moves 1 s per reading", {1000}, {90, 150, 210, 271}, {90, 150, 210, 270}},
        {"clock stands still", {0}, {}, {}},
        // The first due report comes 10 ms after the start: skipped, the next is due 60 s on.
        {"first report too early", {0, 10, 1000}, {150, 210, 271}, {150, 210, 270}},
        {"clock goes backwards", {0, -5000, 10000}, {150, 210, 271}, {150, 210, 270}},
    };
    for (const Case& c : cases) {
        for (std::uint32_t threads : {ONE_PASS, 3u}) {
            SCOPED_TRACE(std::string(c.name) + (threads == ONE_PASS ? ", one pass" : ", segments"));
            // Mono 8 kHz: one chunk of 8192 samples is 1.024 s of audio. A 100 Hz sine
            // whose amplitude steps up by 0.002 every second, at a zero crossing, so an
            // interim peak tells the second up to which it measured.
            GeneratedSource source(1, 8000, 8000 * 300, [](std::uint64_t f, auto) {
                return static_cast<float>(0.002 * static_cast<double>(f / 8000 + 1) *
                                          std::sin(2 * M_PI * static_cast<double>(f % 80) / 80));
            });
            std::size_t reading = 0;
            auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
            Clock clock = [&] {
                int step = c.clock_steps_ms[std::min(reading, c.clock_steps_ms.size() - 1)];
                ++reading;
                now += std::chrono::milliseconds(step);
                return now;
            };
            std::vector<std::uint64_t> reported_s, covered_s;
            auto m = analyze(
                source,
                [&](std::int64_t id, const EpisodeAnalysis& interim) {
                    EXPECT_EQ(id, 42);
                    EXPECT_TRUE(std::isfinite(interim.loudness_lufs));
                    reported_s.push_back(source.produced() / 8000);
                    covered_s.push_back(static_cast<std::uint64_t>(
                        std::lround(std::pow(10.0, interim.peak_dbtp / 20.0) / 0.002)));
                    return true;
                },
                42, clock, threads);
            ASSERT_TRUE(m.has_value());
            EXPECT_TRUE(std::holds_alternative<EpisodeAnalysis>(*m));
            if (threads == ONE_PASS) {
                EXPECT_EQ(reported_s, c.one_pass_reports_s);
                // Everything read is measured, into the second after the report's.
                std::vector<std::uint64_t> expected_covered = c.one_pass_reports_s;
                for (auto& s : expected_covered) ++s;
                EXPECT_EQ(covered_s, expected_covered);
            } else {
                // Reading goes on while segments are measured, so a report comes a little
                // later; it covers the segments up to the point, ending on whole seconds here.
                EXPECT_EQ(covered_s, c.segmented_reports_s);
                ASSERT_EQ(reported_s.size(), c.segmented_reports_s.size());
                for (std::size_t i = 0; i < reported_s.size(); ++i) EXPECT_GE(reported_s[i], covered_s[i]);
            }
        }
    }
}

// Catches segment borders that break the measurement: gating blocks lost or counted twice
// where they span a border, a true peak taken where the oversampling filter of a segment
// starts from rest, silences cut at a border, segments left out of the joined result.
// Generated stereo at 48 kHz, where segments end every 10 s and their meters start 300 ms
// earlier: loud 50 Hz bursts over noise that peak on those frames, silences across, up to
// and from borders.
TEST(Loudness, SegmentsMeasureGeneratedAudioAsOnePass) {
    const std::uint32_t rate = 48000;
    auto sample = [](std::uint64_t f, std::uint16_t c) {
        double t = static_cast<double>(f) / 48000;
        for (auto [from, to] : {std::pair{19.7, 20.6}, {39.9, 40.45}, {49.2, 50.0}, {60.0, 60.8}})
            if (t >= from && t < to) return 0.0f;
        double level = t < 25 ? 0.05 : 0.2;  // louder from 25 s: the relative gate matters
        double x = level * (0.6 * noise(f, c) + 0.4 * std::sin(2 * M_PI * 440 * t));
        // Smooth bursts, so that only a filter starting at a border could overshoot them.
        for (auto [at, half, height] : {std::tuple{9.7, 0.1, 0.9}, {10.0, 0.15, 0.9}, {30.0, 0.2, 0.4}})
            if (std::abs(t - at) < half)
                x += height / 2 * (1 + std::cos(M_PI * (t - at) / half)) * std::cos(2 * M_PI * 50 * t);
        return static_cast<float>(x);
    };
    GeneratedSource whole(2, rate, rate * 65 + 123, sample);
    GeneratedSource parts(2, rate, rate * 65 + 123, sample);
    auto one_pass = measure(whole, ONE_PASS);
    auto segmented = measure(parts, 3);
    EXPECT_EQ(one_pass.silences.size(), 4u);
    expect_as_in_one_pass(one_pass, segmented);
    // The borders lose nothing: the peak is that of one pass to the bit.
    EXPECT_EQ(segmented.peak_dbtp, one_pass.peak_dbtp);
}

// Catches the same on real files made by ffmpeg: speech-like noise with pauses (MP3 at
// 44.1 kHz), noise of changing level (AAC at 48 kHz) and chords with rests (FLAC, mono
// at 22.05 kHz), each long enough for several segments.
TEST(Loudness, SegmentsMeasureRealFilesAsOnePass) {
    TempDir dir;
    struct Case {
        const char* file;
        std::string lavfi;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"speech.mp3",
         "anoisesrc=c=pink:r=44100:a=0.4:s=7,volume='if(lt(mod(t\\,7)\\,5)\\,0.3+0.7*abs(sin(2*PI*3*t))\\,0)':eval=frame",
         {"-t", "75", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "96k"}},
        {"noise.m4a", "anoisesrc=c=white:r=48000:a=0.2:s=3,volume='0.1+0.9*gt(mod(t\\,13)\\,6)':eval=frame",
         {"-t", "70", "-ac", "2", "-c:a", "aac", "-b:a", "128k"}},
        {"music.flac",
         "aevalsrc='(0.2*sin(2*PI*220*t)+0.15*sin(2*PI*277.2*t)+0.1*sin(2*PI*329.6*t))*(0.7+0.3*sin(2*PI*0.5*t))"
         "*gt(mod(t\\,11)\\,1.5)':s=22050",
         {"-t", "80", "-c:a", "flac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        testing::ffmpeg_generate(c.lavfi, c.args, dir / c.file);
        auto one_pass = measure_file(dir / c.file, ONE_PASS);
        auto segmented = measure_file(dir / c.file, 3);
        EXPECT_GE(one_pass.silences.size(), 5u);
        expect_as_in_one_pass(one_pass, segmented);
    }
}

// Catches a stop request that is ignored or reported as a finished measurement. In
// segments, reading runs ahead of the audio measured from the start by at most twice
// the threads' segments, the one handed over and the one being filled (here 6 + 1 + 1
// of 10 s), even when one segment's thread is held up while the others go on.
TEST(Loudness, CallbackThatSaysNoStopsTheMeasurement) {
    struct Case {
        std::uint32_t threads;
        std::uint64_t read_at_most_s;
    };
    for (Case c : {Case{ONE_PASS, 100}, Case{3, 180}}) {
        SCOPED_TRACE(c.threads);
        GeneratedSource source(2, 48000, 48000 * 400, [](auto f, auto) { return f % 96 < 48 ? 0.2f : -0.2f; });
        auto now = std::chrono::steady_clock::now();
        int calls = 0;
        auto m = analyze(
            source, [&](std::int64_t, const EpisodeAnalysis&) { return ++calls < 1; }, 7,
            [&] { return now += std::chrono::seconds(1); }, c.threads);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(std::holds_alternative<Stopped>(*m));
        EXPECT_EQ(calls, 1);
        EXPECT_LT(source.produced(), 48000u * c.read_at_most_s);
    }
}

// Catches formats the meter cannot take reaching it, and partial frames entering the envelope.
TEST(Loudness, FormatAndFrameErrors) {
    GeneratedSource no_channels(0, 48000, 10, [](auto, auto) { return 0.0f; });
    auto m = analyze(no_channels, no_progress, 1);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().text, "Audioformat ohne Kanäle oder Abtastrate");

    GeneratedSource no_rate(2, 0, 10, [](auto, auto) { return 0.0f; });
    ASSERT_FALSE(analyze(no_rate, no_progress, 1).has_value());

    auto refused = Analyzer::create(2, 5);  // the meter takes no rate below 16 Hz
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text.starts_with("Lautheitsmessung: ")) << refused.error().text;

    auto analyzer = std::move(*Analyzer::create(2, 100));
    std::vector<float> three(3, 0.5f);
    auto partial = analyzer.add_samples(three);
    ASSERT_FALSE(partial.has_value());
    EXPECT_TRUE(partial.error().text.starts_with("Lautheitsmessung: "));
    EXPECT_EQ(analyzer.total_frames(), 0u);
    EXPECT_TRUE(analyzer.add_samples({}).has_value());
}

// Catches wrong margins, the 400 ms minimum, and wrap-around near the largest millisecond.
TEST(Loudness, SkipSpansTable) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        Silence silence;
        std::vector<SkipSpan> spans;
    };
    const std::vector<Case> cases = {
        {{0, 700}, {{150, 550}}},
        {{0, 699}, {}},
        {{0, 149}, {}},
        {{100, 149}, {}},
        {{1000, 3000}, {{1150, 2850}}},
        {{1000, 1549}, {}},
        {{1000, 1700}, {{1150, 1550}}},
        {{max - 1000, max}, {{max - 850, max - 150}}},
        {{max - 100, max}, {}},  // start + 150 would wrap to a small number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.silence.start_ms) + "-" + std::to_string(c.silence.end_ms));
        EXPECT_EQ(skip_spans(std::vector<Silence>{c.silence}), c.spans);
    }
    EpisodeAnalysis a{{{0, 700}, {0, 10}, {1000, 3000}}, -20, -1};
    std::vector<SkipSpan> both = {{150, 550}, {1150, 2850}};
    EXPECT_EQ(skip_spans(a), both);
}

// Catches positions that wrap around instead of saturating.
TEST(Loudness, PositionArithmeticSaturates) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(audio::ms_to_frames(max, 48000), max);
    EXPECT_EQ(audio::ms_to_frames(1000, 44100), 44100u);
    EXPECT_EQ(audio::frames_to_ms(max, 1), max);
    EXPECT_EQ(audio::frames_to_ms(44100, 0), 44100000u);
    EXPECT_EQ(audio::duration_to_frames(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), 384000),
              std::numeric_limits<std::int64_t>::max() / 1'000'000'000 * 384000 +
                  std::numeric_limits<std::int64_t>::max() % 1'000'000'000 * 384000 / 1'000'000'000);
    EXPECT_EQ(audio::frames_to_duration(max, 1).count(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(audio::saturating_add(max - 1, 5), max);
}

// Catches a JSON form of a silence with other keys than the library stores.
TEST(Loudness, SilenceJsonHasExactlyTwoKeys) {
    nlohmann::json j = Silence{1000, 2400};
    EXPECT_EQ(j.dump(), R"({"end_ms":2400,"start_ms":1000})");
    EXPECT_EQ(j.get<Silence>(), (Silence{1000, 2400}));
}

}  // namespace
}  // namespace tidelark::loudness
