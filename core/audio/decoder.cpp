#include "core/audio/decoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "core/audio/frames.h"

namespace tidelark::audio {

namespace {

// Containers we play. Anything else (playlists, concat lists, HLS, image or video
// formats that might reach further inputs) is refused even when FFmpeg recognises it.
constexpr const char* FORMAT_WHITELIST = "mp3,mov,mp4,m4a,ogg,matroska,webm,caf,wav,flac,aac";

// FFmpeg's common failures in German; anything rarer keeps FFmpeg's own words.
std::string av_error_text(int code) {
    switch (code) {
        case AVERROR_INVALIDDATA: return "ungültige oder unbekannte Daten";
        case AVERROR_EOF: return "die Daten enden zu früh";
        case AVERROR(ENOMEM): return "Speicher erschöpft";
        case AVERROR(EINVAL): return "Format nicht zugelassen oder ungültig";
        case AVERROR(EPERM): return "Zugriff auf weitere Quellen verweigert";
        case AVERROR_PATCHWELCOME: return "Variante des Formats nicht unterstützt";
        case AVERROR_DECODER_NOT_FOUND: return "kein Decoder vorhanden";
        case AVERROR_DEMUXER_NOT_FOUND: return "kein passendes Containerformat";
        case AVERROR_STREAM_NOT_FOUND: return "keine Tonspur";
        default: break;
    }
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

Error decode_error(std::string text) { return Error::message(std::move(text)); }

// FFmpeg's own messages go to our log at debug level instead of the error stream.
void log_from_ffmpeg(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING || !spdlog::should_log(spdlog::level::debug)) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    spdlog::debug("FFmpeg: {}", text);
}

void route_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&log_from_ffmpeg); });
}

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrCloser {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AvioCloser {
    void operator()(AVIOContext* c) const {
        if (c == nullptr) return;
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};

// No nested input may ever be opened: playlists and references inside a container
// would otherwise reach files or addresses of their own.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// How far before a seek target decoding must start so that the samples at the target
// come out exactly as in a straight decode: transform overlap, MP3's bit reservoir,
// Vorbis's long blocks, Opus's convergence.
std::int64_t codec_preroll(const AVCodecParameters& par) {
    std::int64_t p = 0;
    switch (par.codec_id) {
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_MP2:
        case AV_CODEC_ID_MP1: p = 10 * 1152; break;
        case AV_CODEC_ID_AAC: p = 3 * 1024; break;
        case AV_CODEC_ID_VORBIS: p = 3 * 4096; break;
        case AV_CODEC_ID_OPUS: p = 3840 + 2 * 960; break;
        default: break;
    }
    if (par.sample_rate > 0 && par.codec_id == AV_CODEC_ID_OPUS) {
        // Opus preroll is counted at 48 kHz.
        p = p * par.sample_rate / 48000;
    }
    return std::max<std::int64_t>(p, par.seek_preroll);
}

// ADPCM in WAV: FFmpeg's time seek lands in the wrong block, so such files are sought
// by bytes to a block start and the time is counted from the block index.
bool is_wav_adpcm(const AVFormatContext& fmt, const AVCodecParameters& par) {
    return std::strcmp(fmt.iformat->name, "wav") == 0 &&
           (par.codec_id == AV_CODEC_ID_ADPCM_IMA_WAV || par.codec_id == AV_CODEC_ID_ADPCM_MS) &&
           par.block_align > 0 && par.ch_layout.nb_channels > 0;
}

std::int64_t adpcm_samples_per_block(const AVCodecParameters& par) {
    std::int64_t ch = par.ch_layout.nb_channels;
    std::int64_t align = par.block_align;
    if (par.codec_id == AV_CODEC_ID_ADPCM_MS) return (align - 7 * ch) * 2 / ch + 2;
    int bits = par.bits_per_coded_sample > 0 ? par.bits_per_coded_sample : 4;
    return (align - 4 * ch) * 8 / (bits * ch) + 1;
}

}  // namespace

struct Decoder::Impl {
    std::unique_ptr<ByteSource> input;
    std::uint64_t input_pos = 0;
    std::optional<std::uint64_t> byte_length;
    std::string io_error;  // the input's last error, reported instead of FFmpeg's EIO

    std::unique_ptr<AVIOContext, AvioCloser> avio;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<SwrContext, SwrCloser> swr;
    std::unique_ptr<AVPacket, PacketCloser> packet;
    std::unique_ptr<AVFrame, FrameCloser> frame;

    const AVCodec* decoder = nullptr;
    bool gapless = true;
    AVStream* stream = nullptr;
    int stream_index = -1;
    AVChannelLayout out_layout{};
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;

    // Layout of the frames swr is set up for.
    AVChannelLayout swr_in_layout{};
    int swr_in_format = -1;
    int swr_in_rate = 0;

    bool draining = false;  // the demuxer has ended; the decoder is being emptied
    bool ended = false;     // no more frames will come

    // Decoded, converted samples waiting to be read.
    std::vector<float> pending;
    std::size_t pending_pos = 0;
    std::uint64_t position_base = 0;    // frame index of the last seek target
    std::uint64_t samples_read = 0;     // samples handed out since then

    // The stream timeline of output frame 0 (in samples at `rate`): the first decoded
    // frame's timestamp. After a seek, a frame's timestamp minus this origin is its
    // output frame index, which also accounts for encoder delay that the decoder cut.
    std::int64_t origin = 0;
    std::optional<std::uint64_t> total;
    std::int64_t preroll = 0;
    bool coarse_timestamps = false;        // one timestamp tick spans more than one sample
    bool fixed_frame_length = false;       // every frame of the codec has the same length
    std::int64_t first_frame_samples = 0;  // output samples of the first decoded frame

    bool seen_packet = false;
    std::int64_t first_packet_pos = -1;
    std::optional<std::int64_t> first_packet_ts;  // in the stream's time base (priming included)

    bool adpcm = false;
    std::int64_t samples_per_block = 0;
    std::int64_t adpcm_next = 0;  // stream position of the next ADPCM frame, counted by us

    ~Impl() {
        av_channel_layout_uninit(&out_layout);
        av_channel_layout_uninit(&swr_in_layout);
        // The format context refers to the I/O context: close it first.
        codec.reset();
        format.reset();
        avio.reset();
    }

    static int read_cb(void* opaque, std::uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        auto got = self->input->read(buf, static_cast<std::size_t>(std::max(size, 0)));
        if (!got) {
            self->io_error = got.error().text;
            return AVERROR(EIO);
        }
        if (*got == 0) return AVERROR_EOF;
        self->input_pos += *got;
        return static_cast<int>(*got);
    }

    static std::int64_t seek_cb(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        if (!self->byte_length) return AVERROR(ENOSYS);
        auto length = static_cast<std::int64_t>(*self->byte_length);
        std::int64_t target;
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return length;
            case SEEK_SET: target = offset; break;
            case SEEK_CUR: target = static_cast<std::int64_t>(self->input_pos) + offset; break;
            case SEEK_END: target = length + offset; break;
            default: return AVERROR(EINVAL);
        }
        if (target < 0) return AVERROR(EINVAL);
        auto done = self->input->seek(static_cast<std::uint64_t>(target));
        if (!done) {
            self->io_error = done.error().text;
            return AVERROR(EIO);
        }
        self->input_pos = static_cast<std::uint64_t>(target);
        return target;
    }

    // The text for an FFmpeg failure: the input's own error when the input failed.
    std::string failure_text(int code) const {
        if (code == AVERROR(EIO) && !io_error.empty()) return io_error;
        return av_error_text(code);
    }

    std::int64_t to_samples(std::int64_t ts) const {
        return av_rescale_q_rnd(ts, stream->time_base, AVRational{1, static_cast<int>(rate)},
                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }

    // Decodes the next frame of our stream into `frame`. false at the end.
    Result<bool> next_frame() {
        while (true) {
            if (ended) return false;
            int r = avcodec_receive_frame(codec.get(), frame.get());
            if (r == 0) return true;
            if (r == AVERROR_EOF) {
                ended = true;
                return false;
            }
            if (r == AVERROR_INVALIDDATA) continue;  // a damaged frame is skipped, as players do
            if (r != AVERROR(EAGAIN)) return fail(decode_error(fmt::format("Dekodieren: {}", failure_text(r))));
            if (draining) {
                ended = true;
                return false;
            }
            r = av_read_frame(format.get(), packet.get());
            if (r < 0) {
                if (r != AVERROR_EOF && !avio_feof(format->pb))
                    return fail(decode_error(fmt::format("Lesen: {}", failure_text(r))));
                if (r == AVERROR(EIO) && !io_error.empty())
                    return fail(decode_error(fmt::format("Lesen: {}", io_error)));
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index != stream_index) {
                av_packet_unref(packet.get());
                continue;
            }
            if (!seen_packet) {
                seen_packet = true;
                first_packet_pos = packet->pos;
                std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (ts != AV_NOPTS_VALUE) first_packet_ts = ts;
            }
            r = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN))
                return fail(decode_error(fmt::format("Dekodieren: {}", failure_text(r))));
        }
    }

    Result<void> configure_swr() {
        const AVFrame& f = *frame;
        if (swr && f.format == swr_in_format && f.sample_rate == swr_in_rate &&
            av_channel_layout_compare(&f.ch_layout, &swr_in_layout) == 0)
            return {};
        AVChannelLayout in_layout{};
        if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f.ch_layout.nb_channels <= 0) {
            av_channel_layout_default(&in_layout, f.ch_layout.nb_channels > 0 ? f.ch_layout.nb_channels : channels);
        } else {
            av_channel_layout_copy(&in_layout, &f.ch_layout);
        }
        SwrContext* raw = nullptr;
        int r = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(rate), &in_layout,
                                    static_cast<AVSampleFormat>(f.format), f.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in_layout);
        swr.reset(raw);
        if (r >= 0) r = swr_init(swr.get());
        if (r < 0) {
            swr.reset();
            return fail(decode_error(fmt::format("Umwandlung der Abtastwerte: {}", av_error_text(r))));
        }
        swr_in_format = f.format;
        swr_in_rate = f.sample_rate;
        av_channel_layout_uninit(&swr_in_layout);
        av_channel_layout_copy(&swr_in_layout, &f.ch_layout);
        return {};
    }

    // Converts `frame` to interleaved floats and appends them to `pending`.
    Result<void> convert_frame() {
        if (frame->nb_samples <= 0) return {};
        if (auto ok = configure_swr(); !ok) return ok;
        int capacity = swr_get_out_samples(swr.get(), frame->nb_samples);
        if (capacity < 0) return fail(decode_error("Umwandlung der Abtastwerte: ungültige Länge"));
        std::size_t old = pending.size();
        pending.resize(old + static_cast<std::size_t>(capacity) * channels);
        auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + old);
        int got = swr_convert(swr.get(), &out, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                              frame->nb_samples);
        if (got < 0) {
            pending.resize(old);
            return fail(decode_error(fmt::format("Umwandlung der Abtastwerte: {}", av_error_text(got))));
        }
        pending.resize(old + static_cast<std::size_t>(got) * channels);
        return {};
    }

    void drop_consumed() {
        if (pending_pos == 0) return;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pending_pos));
        pending_pos = 0;
    }

    // Start of the current frame on the stream's timeline, in samples; none when unknown.
    std::optional<std::int64_t> frame_start() {
        if (adpcm) {
            std::int64_t start = adpcm_next;
            adpcm_next += frame->nb_samples;
            return start;
        }
        std::int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = frame->pts;
        if (ts == AV_NOPTS_VALUE) return std::nullopt;
        return to_samples(ts);
    }

    Result<void> open_codec() {
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec) return fail(decode_error("Speicher erschöpft"));
        int r = avcodec_parameters_to_context(codec.get(), stream->codecpar);
        if (r < 0) return fail(decode_error(fmt::format("Decoder nicht einstellbar: {}", av_error_text(r))));
        codec->pkt_timebase = stream->time_base;
        codec->thread_count = 1;
        if (!gapless) codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        r = avcodec_open2(codec.get(), decoder, nullptr);
        if (r < 0) return fail(decode_error(fmt::format("Decoder nicht startbar: {}", av_error_text(r))));
        return {};
    }

    // The AAC decoder keeps its last window shape across a flush, so the first frames after
    // a seek would differ from a straight decode: it gets a fresh decoder instead. (A fresh
    // Opus decoder would cut its pre-skip again, so the others are flushed.)
    Result<void> reset_decoding() {
        if (stream->codecpar->codec_id == AV_CODEC_ID_AAC) {
            if (auto ok = open_codec(); !ok) return ok;
        } else {
            avcodec_flush_buffers(codec.get());
        }
        swr.reset();
        pending.clear();
        pending_pos = 0;
        draining = false;
        ended = false;
        return {};
    }

    // Positions the demuxer at or before stream sample `raw`; false when it refused.
    bool demux_seek(std::int64_t raw) {
        if (adpcm) {
            std::int64_t block = std::max<std::int64_t>(raw, 0) / samples_per_block;
            std::int64_t pos = first_packet_pos + block * stream->codecpar->block_align;
            if (av_seek_frame(format.get(), stream_index, pos, AVSEEK_FLAG_BYTE) < 0) return false;
            adpcm_next = block * samples_per_block;
            return true;
        }
        std::int64_t ts = av_rescale_q_rnd(raw, AVRational{1, static_cast<int>(rate)}, stream->time_base,
                                           static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
        return avformat_seek_file(format.get(), stream_index, std::numeric_limits<std::int64_t>::min(), ts, ts,
                                  0) >= 0 ||
               av_seek_frame(format.get(), stream_index, ts, AVSEEK_FLAG_BACKWARD) >= 0;
    }

    // Decodes from the demuxer's current place and throws away everything before stream
    // sample `raw`. Returns false when the demuxer landed after the target (or gave frames
    // without timestamps), so the caller can start again from further back.
    Result<bool> discard_until(std::int64_t raw) {
        if (coarse_timestamps) return discard_until_coarse(raw);
        bool first = true;
        while (true) {
            auto got = next_frame();
            if (!got) return fail(got.error());
            if (!*got) {
                if (first) return false;  // nothing at all after the seek
                return fail(decode_error("Die Position liegt hinter dem Ende der Aufnahme"));
            }
            auto start = frame_start();
            if (!start) return false;
            if (first && *start > raw) return false;
            first = false;
            std::int64_t end = *start + frame->nb_samples;
            if (end <= raw) continue;
            if (auto ok = convert_frame(); !ok) return fail(ok.error());
            auto skip = static_cast<std::size_t>(raw - *start) * channels;
            pending_pos = std::min(skip, pending.size());
            drop_consumed();
            return true;
        }
    }

    // The same for containers whose timestamps are coarser than a sample (Matroska counts
    // milliseconds): a frame's stamp only says where it starts to within half a tick.
    // Several frames after the seek narrow the start of the first one down: each gives an
    // interval, shifted by the samples decoded before it. When that leaves more than one
    // candidate (all frames equally long, as with Opus), the frame grid of the straight
    // decode decides: frame boundaries lie at the first frame's end plus whole frames.
    // For codecs whose frames vary in length (Vorbis) only the interval remains, so such
    // seeks are exact to within half a tick (half a millisecond in Matroska).
    Result<bool> discard_until_coarse(std::int64_t raw) {
        const AVRational tb = stream->time_base;
        auto tick_edge = [&](std::int64_t ts, int half_ticks, bool up) {
            // (ts + half_ticks/2) ticks in samples, rounded up or down.
            __int128 num = (static_cast<__int128>(ts) * 2 + half_ticks) * tb.num * rate;
            __int128 den = static_cast<__int128>(tb.den) * 2;
            __int128 q = num / den;
            if (up && q * den < num) ++q;
            if (!up && q * den > num) --q;
            return static_cast<std::int64_t>(q);
        };
        std::int64_t lo = std::numeric_limits<std::int64_t>::min() / 4;
        std::int64_t hi = std::numeric_limits<std::int64_t>::max() / 4;
        std::int64_t offset = 0;  // samples decoded since the seek
        // Frame lengths: the second, whether all later ones equal the second
        // (the last one may be cut by the end of the audio), and how many there were.
        std::int64_t second_length = 0, last_length = 0;
        std::size_t frames = 0;
        bool same_length = true;
        std::int64_t dropped = 0;  // samples certainly before the target, not kept
        bool at_end = false;
        while (true) {
            auto got = next_frame();
            if (!got) return fail(got.error());
            if (!*got) {
                at_end = true;
                break;
            }
            std::int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            if (ts == AV_NOPTS_VALUE && frames == 0) return false;
            if (ts != AV_NOPTS_VALUE) {
                std::int64_t l = std::max(lo, tick_edge(ts, -1, true) - offset);
                std::int64_t h = std::min(hi, tick_edge(ts, 1, false) - offset);
                if (l <= h) {
                    lo = l;
                    hi = h;
                }
            }
            if (frames == 0 && lo > raw) return false;
            std::size_t before = pending.size();
            if (auto ok = convert_frame(); !ok) return fail(ok.error());
            auto produced = static_cast<std::int64_t>((pending.size() - before) / channels);
            if (frames == 1) second_length = produced;
            if (frames >= 2 && last_length != second_length) same_length = false;
            last_length = produced;
            ++frames;
            offset += produced;
            // Even at the latest possible start everything so far ends before the target:
            // drop it, so that a demuxer landing far too early cannot fill memory.
            if (hi + offset <= raw) {
                pending.clear();
                dropped = offset;
            }
            bool covered = lo + offset > raw;
            bool settled = lo == hi || frames >= 48 || lo + offset > raw + static_cast<std::int64_t>(rate);
            if (covered && settled && frames >= 3) break;
        }
        if (frames == 0) return false;
        std::int64_t start = lo + (hi - lo) / 2;
        // The last frame's length counts unless the end cut it.
        bool constant = fixed_frame_length && frames >= 3 && same_length &&
                        (at_end || last_length == second_length);
        // The origin is itself only known to half a tick: widen by that much.
        std::int64_t half_tick = tick_edge(0, 1, true);
        std::int64_t x_lo = lo - origin - half_tick;
        std::int64_t x_hi = hi - origin + half_tick;
        std::int64_t g = constant ? second_length : 0;
        if (g > 0 && x_hi - x_lo < g) {
            // Frames of one length: the straight decode has a frame boundary at output
            // index 0 and at the first frame's end plus whole frames.
            std::int64_t mid = x_lo + (x_hi - x_lo) / 2;
            std::int64_t k = (mid - first_frame_samples + (mid >= first_frame_samples ? g / 2 : -g / 2)) / g;
            std::int64_t x = first_frame_samples + k * g;
            if (x_lo <= 0 && 0 <= x_hi && std::llabs(mid) < std::llabs(mid - x)) x = 0;
            start = x + origin;
        } else if (x_lo <= 0 && 0 <= x_hi) {
            start = origin;  // the stream's first frame
        }
        start += dropped;  // what is left in `pending` begins this much later
        if (start > raw) return false;
        auto skip = static_cast<std::size_t>(raw - start) * channels;
        if (skip > pending.size()) return fail(decode_error("Die Position liegt hinter dem Ende der Aufnahme"));
        pending_pos = skip;
        drop_consumed();
        return true;
    }
};

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::~Decoder() = default;

Result<std::unique_ptr<Decoder>> Decoder::open(std::unique_ptr<ByteSource> input, DecoderOptions options) {
    route_ffmpeg_log();
    auto d = std::make_unique<Impl>();
    d->input = std::move(input);

    // Byte length: the size, then back to the start; known only when both work and it is not 0.
    if (auto size = d->input->size(); size && *size > 0 && d->input->seek(0)) d->byte_length = *size;
    bool seekable = d->byte_length.has_value();
    bool gapless = options.gapless && seekable;

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(DECODER_READ_BUFFER_BYTES));
    if (buffer == nullptr) return fail(decode_error("Speicher erschöpft"));
    d->avio.reset(avio_alloc_context(buffer, static_cast<int>(DECODER_READ_BUFFER_BYTES), 0, d.get(), &Impl::read_cb,
                                     nullptr, seekable ? &Impl::seek_cb : nullptr));
    if (!d->avio) {
        av_free(buffer);
        return fail(decode_error("Speicher erschöpft"));
    }
    d->avio->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;

    AVFormatContext* fmt_ctx = avformat_alloc_context();
    if (fmt_ctx == nullptr) return fail(decode_error("Speicher erschöpft"));
    fmt_ctx->pb = d->avio.get();
    fmt_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt_ctx->io_open = &refuse_io_open;
    fmt_ctx->format_whitelist = av_strdup(FORMAT_WHITELIST);
    fmt_ctx->protocol_whitelist = av_strdup("");
    // On failure avformat_open_input frees the context itself.
    int r = avformat_open_input(&fmt_ctx, nullptr, nullptr, nullptr);
    if (r < 0) return fail(decode_error(fmt::format("Format nicht erkannt: {}", d->failure_text(r))));
    d->format.reset(fmt_ctx);

    r = avformat_find_stream_info(fmt_ctx, nullptr);
    if (r < 0) return fail(decode_error(fmt::format("Format nicht lesbar: {}", d->failure_text(r))));

    const AVCodec* codec = nullptr;
    r = av_find_best_stream(fmt_ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (r == AVERROR_DECODER_NOT_FOUND) return fail(decode_error("Kein Decoder für diese Tonspur vorhanden"));
    if (r < 0) return fail(decode_error("Keine Tonspur gefunden"));
    d->stream_index = r;
    d->stream = fmt_ctx->streams[r];
    for (unsigned i = 0; i < fmt_ctx->nb_streams; ++i)
        if (static_cast<int>(i) != r) fmt_ctx->streams[i]->discard = AVDISCARD_ALL;

    const AVCodecParameters& par = *d->stream->codecpar;
    if (par.ch_layout.nb_channels > MAX_CHANNELS)
        return fail(decode_error(
            fmt::format("Zu viele Kanäle: {} (höchstens {} werden unterstützt)", par.ch_layout.nb_channels, MAX_CHANNELS)));

    d->decoder = codec;
    d->gapless = gapless;
    if (auto ok = d->open_codec(); !ok) return fail(ok.error());

    d->packet.reset(av_packet_alloc());
    d->frame.reset(av_frame_alloc());
    if (!d->packet || !d->frame) return fail(decode_error("Speicher erschöpft"));

    // The first frame tells the real format and where output frame 0 lies on the stream's
    // timeline; it is kept as the first output.
    auto got = d->next_frame();
    if (!got) return fail(got.error());
    if (!*got) return fail(decode_error("Die Aufnahme enthält keine Audiodaten"));
    int nb_channels = d->frame->ch_layout.nb_channels;
    if (nb_channels > MAX_CHANNELS)
        return fail(decode_error(
            fmt::format("Zu viele Kanäle: {} (höchstens {} werden unterstützt)", nb_channels, MAX_CHANNELS)));
    if (nb_channels <= 0 || d->frame->sample_rate <= 0)
        return fail(decode_error("Audioformat ohne Kanäle oder Abtastrate"));
    d->channels = static_cast<std::uint16_t>(nb_channels);
    d->rate = static_cast<std::uint32_t>(d->frame->sample_rate);
    if (d->frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&d->out_layout, nb_channels);
    else
        av_channel_layout_copy(&d->out_layout, &d->frame->ch_layout);

    d->adpcm = is_wav_adpcm(*fmt_ctx, par) && d->first_packet_pos >= 0;
    if (d->adpcm) {
        d->samples_per_block = adpcm_samples_per_block(par);
        if (d->samples_per_block <= 0) d->adpcm = false;
    }
    auto start = d->frame_start();
    d->origin = start.value_or(0);
    d->preroll = codec_preroll(par);

    // Total length: the stream's end on its timeline minus the origin.
    if (d->stream->duration != AV_NOPTS_VALUE && d->stream->duration > 0) {
        std::int64_t first = d->stream->start_time != AV_NOPTS_VALUE ? d->stream->start_time : 0;
        std::int64_t end = d->to_samples(first) + d->to_samples(d->stream->duration);
        if (end > d->origin) d->total = static_cast<std::uint64_t>(end - d->origin);
    } else if (fmt_ctx->duration != AV_NOPTS_VALUE && fmt_ctx->duration > 0) {
        d->total = static_cast<std::uint64_t>(
            av_rescale_q(fmt_ctx->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, static_cast<int>(d->rate)}));
    }

    // Vorbis switches between block sizes, and so would shift any frame grid.
    d->fixed_frame_length = par.codec_id == AV_CODEC_ID_AAC || par.codec_id == AV_CODEC_ID_MP3 ||
                            par.codec_id == AV_CODEC_ID_OPUS || par.codec_id == AV_CODEC_ID_AC3 ||
                            par.codec_id == AV_CODEC_ID_EAC3;
    d->coarse_timestamps = !d->adpcm && static_cast<std::int64_t>(d->stream->time_base.num) * d->rate >
                                           static_cast<std::int64_t>(d->stream->time_base.den);

    if (auto ok = d->convert_frame(); !ok) return fail(ok.error());
    d->first_frame_samples = static_cast<std::int64_t>(d->pending.size() / d->channels);
    return std::unique_ptr<Decoder>(new Decoder(std::move(d)));
}

std::uint16_t Decoder::channels() const { return impl_->channels; }
std::uint32_t Decoder::sample_rate() const { return impl_->rate; }
bool Decoder::seekable() const { return impl_->byte_length.has_value(); }
std::optional<std::uint64_t> Decoder::total_frames() const { return impl_->total; }

std::optional<std::chrono::nanoseconds> Decoder::total_duration() const {
    if (!impl_->total) return std::nullopt;
    return frames_to_duration(*impl_->total, impl_->rate);
}

std::uint64_t Decoder::position_frames() const {
    return saturating_add(impl_->position_base, impl_->samples_read / impl_->channels);
}

std::string Decoder::format_name() const { return impl_->format->iformat->name; }
std::string Decoder::codec_name() const { return impl_->codec->codec->name; }

Result<std::size_t> Decoder::read(std::span<float> out) {
    Impl& d = *impl_;
    std::size_t want = out.size();
    if (want >= d.channels) want -= want % d.channels;
    std::size_t written = 0;
    while (written < want) {
        if (d.pending_pos < d.pending.size()) {
            std::size_t n = std::min(want - written, d.pending.size() - d.pending_pos);
            std::memcpy(out.data() + written, d.pending.data() + d.pending_pos, n * sizeof(float));
            written += n;
            d.pending_pos += n;
            continue;
        }
        d.pending.clear();
        d.pending_pos = 0;
        auto got = d.next_frame();
        if (!got) {
            if (written > 0) break;  // hand out what we have; the error comes with the next call
            return fail(got.error());
        }
        if (!*got) break;
        if (d.adpcm) d.frame_start();  // keeps the block count in step
        if (auto ok = d.convert_frame(); !ok) return fail(ok.error());
    }
    d.samples_read += written;
    return written;
}

Result<void> Decoder::seek(std::chrono::nanoseconds position) {
    return seek_frame(duration_to_frames(position, impl_->rate));
}

Result<void> Decoder::seek_frame(std::uint64_t target) {
    Impl& d = *impl_;
    if (!d.byte_length) return fail(decode_error("Die Quelle erlaubt kein Spulen"));
    if (d.total && target > *d.total) return fail(decode_error("Die Position liegt hinter dem Ende der Aufnahme"));
    if (target > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2))
        return fail(decode_error("Die Position liegt hinter dem Ende der Aufnahme"));

    if (d.total && target == *d.total) {
        // At the very end nothing is left to decode.
        if (auto ok = d.reset_decoding(); !ok) return ok;
        d.ended = true;
        d.position_base = target;
        d.samples_read = 0;
        return {};
    }

    std::int64_t raw = static_cast<std::int64_t>(target) + d.origin;
    // The stream's first sample: seeks never aim before it (demuxers refuse that).
    std::int64_t first = d.stream->start_time != AV_NOPTS_VALUE ? d.to_samples(d.stream->start_time) : 0;
    first = std::min({first, d.origin, d.first_packet_ts ? d.to_samples(*d.first_packet_ts) : first});
    std::int64_t from = std::max(raw - d.preroll, first);
    // First try close to the target; when the demuxer overshoots or cannot tell where it
    // landed, decode from the very start, which is slow but exact.
    for (std::int64_t attempt : {from, first}) {
        if (auto ok = d.reset_decoding(); !ok) return ok;
        bool placed = d.demux_seek(attempt);
        if (!placed) continue;
        auto done = d.discard_until(raw);
        if (!done) return fail(done.error());
        if (*done) {
            d.position_base = target;
            d.samples_read = 0;
            return {};
        }
    }
    return fail(decode_error("Spulen in dieser Datei nicht möglich"));
}

}  // namespace tidelark::audio
