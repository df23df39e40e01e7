#include "core/audio/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "testing/ffmpeg_tool.h"
#include "testing/temp_dir.h"

namespace tidelark::audio {
namespace {

using testing::TempDir;

// A chirp on the left and a different one on the right: no period, so a
// misplaced seek cannot line up with the reference by accident.
const std::string SIGNAL = "aevalsrc='0.4*sin(2*PI*(150+200*t)*t)+0.05*sin(2*PI*3100*t)|0.3*sin(2*PI*(900-60*t)*t)'";

struct Format {
    std::string name;
    std::string file;
    std::vector<std::string> args;
    std::string codec;         // FFmpeg's decoder name
    float tolerance;           // largest sample difference from a straight decode after a seek
    long lag_slack = 0;        // frames a seek may land off (container timestamps coarser than a sample)
};

const std::vector<Format>& formats() {
    static const std::vector<Format> table = {
        {"mp3_xing", "a.mp3", {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "128k"}, "mp3float", 1e-4f},
        {"mp3_plain", "b.mp3", {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "96k", "-write_xing", "0"}, "mp3float", 1e-4f},
        // Without noise substitution: its random noise differs after every seek.
        {"aac_mp4", "c.mp4", {"-ar", "44100", "-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"}, "aac", 1e-4f},
        {"aac_adts", "d.aac", {"-ar", "44100", "-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", "-f", "adts"}, "aac", 1e-4f},
        {"aac_pns_m4a", "r.m4a", {"-ar", "44100", "-c:a", "aac", "-b:a", "96k"}, "aac", 0.03f},
        {"alac_m4a", "e.m4a", {"-ar", "44100", "-c:a", "alac"}, "alac", 0},
        {"flac", "f.flac", {"-ar", "48000", "-c:a", "flac"}, "flac", 0},
        {"vorbis_ogg", "g.ogg", {"-ar", "44100", "-c:a", "libvorbis", "-q:a", "4"}, "vorbis", 1e-4f},
        // Opus converges on the straight decode within its preroll, but not bit for bit.
        {"opus_ogg", "h.opus", {"-ar", "48000", "-c:a", "libopus", "-b:a", "96k"}, "opus", 0.03f},
        {"opus_mkv", "i.mkv", {"-ar", "48000", "-c:a", "libopus", "-b:a", "96k"}, "opus", 0.03f},
        // Matroska stamps Vorbis frames in whole milliseconds and Vorbis frames vary in
        // length, so a seek is exact only to half a millisecond.
        {"vorbis_mkv", "j.mka", {"-ar", "44100", "-c:a", "libvorbis", "-q:a", "4"}, "vorbis", 2.0f, 23},
        {"vorbis_webm", "k.webm", {"-ar", "48000", "-c:a", "libvorbis"}, "vorbis", 2.0f, 25},
        {"pcm_caf", "l.caf", {"-ar", "44100", "-c:a", "pcm_s16le"}, "pcm_s16le", 0},
        {"alac_caf", "m.caf", {"-ar", "44100", "-c:a", "alac"}, "alac", 0},
        {"pcm_wav", "n.wav", {"-ar", "22050", "-c:a", "pcm_s16le"}, "pcm_s16le", 0},
        {"float_wav", "o.wav", {"-ar", "44100", "-c:a", "pcm_f32le"}, "pcm_f32le", 0},
        {"adpcm_ima_wav", "p.wav", {"-ar", "44100", "-c:a", "adpcm_ima_wav"}, "adpcm_ima_wav", 0},
        {"adpcm_ms_wav", "q.wav", {"-ar", "44100", "-c:a", "adpcm_ms"}, "adpcm_ms", 0},
    };
    return table;
}

class DecoderFormats : public ::testing::TestWithParam<Format> {
protected:
    // Each fixture is made on first use: CTest runs every case in a process of its own.
    static std::filesystem::path path(const Format& f) {
        if (!dir_) dir_ = new TempDir();
        auto file = *dir_ / f.file;
        if (!std::filesystem::exists(file)) {
            auto args = f.args;
            args.insert(args.begin(), {"-t", "6.3", "-ac", "2"});
            testing::ffmpeg_generate(SIGNAL, args, file);
        }
        return file;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    static std::unique_ptr<Decoder> open(const Format& f) {
        auto file = FileSource::open(path(f));
        EXPECT_TRUE(file.has_value());
        auto d = Decoder::open(std::move(*file));
        EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().text);
        return d ? std::move(*d) : nullptr;
    }

    static std::vector<float> read_all(Decoder& d, std::size_t chunk = 4093) {
        std::vector<float> all, buf(chunk);
        while (true) {
            auto n = d.read(buf);
            EXPECT_TRUE(n.has_value());
            if (!n || *n == 0) break;
            all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
        }
        return all;
    }

    static TempDir* dir_;
};
TempDir* DecoderFormats::dir_ = nullptr;

// Catches a wrong sample count (encoder delay or padding not cut, or cut twice), a
// wrong channel count or rate, a total duration that disagrees with the container, and
// samples that differ from FFmpeg's own straight decode.
TEST_P(DecoderFormats, DecodesLikeFfmpegWithTheDurationFfprobeReports) {
    const Format& f = GetParam();
    auto d = open(f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->codec_name(), f.codec);
    EXPECT_EQ(d->channels(), 2);
    EXPECT_EQ(d->sample_rate(), static_cast<std::uint32_t>(std::stoi(testing::ffprobe_value(path(f), "stream=sample_rate"))));
    auto ours = read_all(*d);
    auto reference = testing::ffmpeg_decode_f32(path(f));
    ASSERT_EQ(ours.size(), reference.size());
    float worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - reference[i]));
    EXPECT_LE(worst, 1e-6f);
    EXPECT_EQ(d->position_frames(), ours.size() / 2);

    ASSERT_TRUE(d->total_duration().has_value());
    auto stream_duration = testing::ffprobe_value(path(f), "stream=duration");
    double probed = std::stod(stream_duration == "N/A" ? testing::ffprobe_value(path(f), "format=duration") : stream_duration);
    double ours_s = static_cast<double>(d->total_duration()->count()) / 1e9;
    EXPECT_NEAR(ours_s, probed, 0.0011) << "decoded " << ours.size() / 2 << " frames";
}

// The lag (in frames) at which `piece` best matches `reference` around `at`, by
// normalised cross-correlation over lags where the whole piece overlaps.
long best_lag(const std::vector<float>& reference, const std::vector<float>& piece, std::size_t at, long range) {
    double best = -1e300;
    long best_lag = 0;
    for (long lag = -range; lag <= range; ++lag) {
        long start = static_cast<long>(at) + lag;
        if (start < 0 || static_cast<std::size_t>(start) * 2 + piece.size() > reference.size()) continue;
        double sum = 0, energy = 1e-12;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            double r = reference[static_cast<std::size_t>(start) * 2 + i];
            sum += piece[i] * r;
            energy += r * r;
        }
        if (sum / std::sqrt(energy) > best) {
            best = sum / std::sqrt(energy);
            best_lag = lag;
        }
    }
    return best_lag;
}

float worst_difference(const std::vector<float>& piece, const std::vector<float>& reference, std::size_t at) {
    float worst = 0;
    for (std::size_t i = 0; i < piece.size() && at + i < reference.size(); ++i)
        worst = std::max(worst, std::fabs(piece[i] - reference[at + i]));
    return worst;
}

// Catches seeks that land early or late (the MP3 encoder delay, ADPCM blocks, coarse
// container timestamps) and first frames after a seek decoded without their preroll.
TEST_P(DecoderFormats, SeeksLandOnTheExactSample) {
    const Format& f = GetParam();
    auto straight_decoder = open(f);
    ASSERT_TRUE(straight_decoder);
    auto straight = read_all(*straight_decoder);
    auto total = straight.size() / 2;
    auto d = open(f);
    ASSERT_TRUE(d);
    std::uint32_t rate = d->sample_rate();
    // Forwards, backwards, inside the first frame and close to the end.
    std::vector<std::uint64_t> targets = {rate * 2 + 17, 1, 3 * rate + rate / 3, 5 * rate + 1001, 250, 0,
                                          total - 900, rate * 4 + 4095};
    for (std::uint64_t target : targets) {
        SCOPED_TRACE("target frame " + std::to_string(target));
        auto ok = d->seek_frame(target);
        ASSERT_TRUE(ok) << ok.error().text;
        EXPECT_EQ(d->position_frames(), target);
        std::vector<float> piece(2 * std::min<std::size_t>(800, total - target));
        auto n = d->read(piece);
        ASSERT_TRUE(n.has_value());
        ASSERT_EQ(*n, piece.size());
        // The encoder delay at the start of some files is near silence, where no lag can be seen.
        double energy = 0;
        for (float x : piece) energy += static_cast<double>(x) * x;
        if (energy / static_cast<double>(piece.size()) > 0.001) {
            EXPECT_LE(std::labs(best_lag(straight, piece, target, 300)), f.lag_slack);
        }
        EXPECT_LE(worst_difference(piece, straight, target * 2), f.tolerance);
    }
    // Seeking by time: 2.5 s is frame 2.5 · rate.
    ASSERT_TRUE(d->seek(std::chrono::milliseconds(2500)));
    EXPECT_EQ(d->position_frames(), rate * 5 / 2);
    std::vector<float> piece(64);
    ASSERT_EQ(d->read(piece).value(), 64u);
    EXPECT_LE(worst_difference(piece, straight, rate * 5), f.tolerance);
}

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

INSTANTIATE_TEST_SUITE_P(All, DecoderFormats, ::testing::ValuesIn(formats()),
                         [](const auto& info) { return info.param.name; });

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Catches a decoder that opens more channels than the time-stretcher can take.
TEST(Decoder, RefusesMoreThanSixteenChannels) {
    TempDir dir;
    std::string expr = "aevalsrc='" + std::string("0.1*sin(2*PI*440*t)");
    for (int i = 1; i < 18; ++i) expr += "|0.1*sin(2*PI*440*t)";
    expr += "'";
    testing::ffmpeg_generate(expr, {"-t", "0.2", "-c:a", "pcm_s16le"}, dir / "many.wav");
    auto d = Decoder::open(std::move(*FileSource::open(dir / "many.wav")));
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text, "Zu viele Kanäle: 18 (höchstens 16 werden unterstützt)");
}

// Catches the six-channel and 11,025 Hz paths (channel order, odd rates).
TEST(Decoder, SixChannelsAndOddRates) {
    TempDir dir;
    testing::ffmpeg_generate("aevalsrc='0.1*sin(2*PI*100*t)|0.2*sin(2*PI*200*t)|0.3*sin(2*PI*300*t)|0.1|0.2|0.3'",
                             {"-t", "1", "-ar", "11025", "-c:a", "flac"}, dir / "six.flac");
    auto d = std::move(*Decoder::open(std::move(*FileSource::open(dir / "six.flac"))));
    EXPECT_EQ(d->channels(), 6);
    EXPECT_EQ(d->sample_rate(), 11025u);
    EXPECT_EQ(d->total_frames(), 11025u);
    std::vector<float> frame(6);
    ASSERT_TRUE(d->seek_frame(100));
    ASSERT_EQ(d->read(frame).value(), 6u);
    EXPECT_NEAR(frame[3], 0.1f, 1e-3f);
    EXPECT_NEAR(frame[5], 0.3f, 1e-3f);
    EXPECT_NEAR(frame[2], 0.3f * std::sin(2 * M_PI * 300 * 100 / 11025.0), 1e-3f);
}

// Catches FFmpeg reaching other inputs: a playlist or a concat list must open nothing.
TEST(Decoder, PlaylistsAndReferencesOpenNothing) {
    TempDir dir;
    testing::ffmpeg_generate(SIGNAL, {"-t", "1", "-c:a", "pcm_s16le"}, dir / "target.wav");
    std::string target = (dir / "target.wav").string();
    std::vector<std::string> crafted = {
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile://" + target + "\n#EXT-X-ENDLIST\n",
        "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + target + "\n#EXT-X-ENDLIST\n",
        "ffconcat version 1.0\nfile '" + target + "'\n",
        "[playlist]\nFile1=" + target + "\nNumberOfEntries=1\n",
    };
    for (const auto& text : crafted) {
        auto d = Decoder::open(std::make_unique<MemorySource>(std::vector<std::uint8_t>(text.begin(), text.end())));
        ASSERT_FALSE(d.has_value()) << text;
        EXPECT_TRUE(d.error().text.starts_with("Format nicht erkannt: ")) << d.error().text;
    }
}

// Catches a decoder that probes by file name: a FLAC file in disguise still opens, and
// bytes that are no audio give a clear error.
TEST(Decoder, ProbesFromContentAndReportsGarbage) {
    TempDir dir;
    testing::ffmpeg_generate(SIGNAL, {"-t", "1", "-c:a", "flac"}, dir / "x.flac");
    auto bytes = file_bytes(dir / "x.flac");
    auto d = Decoder::open(std::make_unique<MemorySource>(bytes));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ((*d)->codec_name(), "flac");

    auto empty = Decoder::open(std::make_unique<MemorySource>(std::vector<std::uint8_t>{}));
    ASSERT_FALSE(empty.has_value());
    EXPECT_TRUE(empty.error().text.starts_with("Format nicht erkannt: ")) << empty.error().text;

    std::vector<std::uint8_t> noise(5000);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    EXPECT_FALSE(Decoder::open(std::make_unique<MemorySource>(noise)).has_value());
}

// A source whose length cannot be told, like a stream without Content-Length.
class UnsizedSource : public ByteSource {
public:
    explicit UnsizedSource(std::vector<std::uint8_t> b) : inner_(std::move(b)) {}
    Result<std::size_t> read(std::uint8_t* out, std::size_t n) override { return inner_.read(out, n); }
    Result<void> seek(std::uint64_t) override { return fail(Error::message("kein Spulen")); }
    Result<std::uint64_t> size() override { return fail(Error::message("Länge unbekannt")); }

private:
    MemorySource inner_;
};

// Catches an unseekable input that still claims to seek, and one that fails to play at all.
TEST(Decoder, UnsizedInputPlaysButRefusesSeeks) {
    TempDir dir;
    testing::ffmpeg_generate(SIGNAL, {"-t", "1", "-ar", "44100", "-c:a", "libmp3lame"}, dir / "x.mp3");
    auto d = Decoder::open(std::make_unique<UnsizedSource>(file_bytes(dir / "x.mp3")));
    ASSERT_TRUE(d.has_value()) << d.error().text;
    EXPECT_FALSE((*d)->seekable());
    auto s = (*d)->seek(std::chrono::milliseconds(500));
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text, "Die Quelle erlaubt kein Spulen");
    std::vector<float> buf(4096);
    std::size_t total = 0;
    while (auto n = (*d)->read(buf).value()) total += n;
    // Without gapless trimming the encoder delay stays in: more than one second.
    EXPECT_GT(total / 2, 44100u);
}

// A source that fails after a number of bytes, like a dropped connection.
class FailingSource : public ByteSource {
public:
    FailingSource(std::vector<std::uint8_t> b, std::uint64_t fail_at) : inner_(std::move(b)), fail_at_(fail_at) {}
    Result<std::size_t> read(std::uint8_t* out, std::size_t n) override {
        if (pos_ >= fail_at_) return fail(Error::message("Verbindung abgebrochen"));
        auto got = inner_.read(out, std::min<std::uint64_t>(n, fail_at_ - pos_));
        if (got) pos_ += *got;
        return got;
    }
    Result<void> seek(std::uint64_t offset) override {
        pos_ = offset;
        return inner_.seek(offset);
    }
    Result<std::uint64_t> size() override { return inner_.size(); }

private:
    MemorySource inner_;
    std::uint64_t fail_at_;
    std::uint64_t pos_ = 0;
};

// Catches an input failure mid-file being taken for the end of the audio.
TEST(Decoder, InputFailureIsAnErrorNotTheEnd) {
    TempDir dir;
    testing::ffmpeg_generate(SIGNAL, {"-t", "5", "-ar", "44100", "-c:a", "flac"}, dir / "x.flac");
    auto bytes = file_bytes(dir / "x.flac");
    auto d = Decoder::open(std::make_unique<FailingSource>(bytes, bytes.size() / 2));
    ASSERT_TRUE(d.has_value()) << d.error().text;
    std::vector<float> buf(4096);
    Result<std::size_t> n;
    do {
        n = (*d)->read(buf);
    } while (n && *n > 0);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().text, "Lesen: Verbindung abgebrochen");
}

// Catches a seek past the end that reports success, and a seek to the exact end that fails.
TEST(Decoder, SeekPastTheEndIsRefused) {
    TempDir dir;
    testing::ffmpeg_generate(SIGNAL, {"-t", "1", "-ar", "8000", "-c:a", "pcm_s16le"}, dir / "x.wav");
    auto d = std::move(*Decoder::open(std::move(*FileSource::open(dir / "x.wav"))));
    ASSERT_EQ(d->total_frames(), 8000u);
    auto past = d->seek(std::chrono::seconds(2));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().text, "Die Position liegt hinter dem Ende der Aufnahme");
    ASSERT_TRUE(d->seek_frame(8000));
    std::vector<float> buf(16);
    EXPECT_EQ(d->read(buf).value(), 0u);
    EXPECT_FALSE(d->seek(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max())).has_value());
}

// Catches a file that cannot be opened being reported with a made-up text.
TEST(FileSource, MissingFileGivesTheSystemText) {
    auto f = FileSource::open("/nonexistent/x.mp3");
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().text, "No such file or directory");
}

}  // namespace
}  // namespace tidelark::audio
