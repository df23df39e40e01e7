/*
 * Serves time-stretched, gain-scaled samples from output_ and calls refill() when that buffer runs
 * dry. A refill first looks at the skip spans, then at the pending seek, so a jump found by
 * check_spans() is carried out by take_seek_request() in the same pass. After that it reads gain
 * and speed and pumps decoder blocks through SoundTouch until samples come out. emit() scales the
 * samples and advances position_frames by the tempo for each output frame. A successful seek
 * empties the pipeline and sets that position anew.
 */
#include "core/audio/stretch_source.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <soundtouch/SoundTouch.h>

#include "core/audio/frames.h"
#include "core/log.h"

namespace tidelark::audio {

namespace {

constexpr float TEMPO_TOLERANCE = std::numeric_limits<float>::epsilon();  // 2^-23

// Non-negative and truncated; NaN and negatives give 0, too large gives the maximum.
std::uint64_t saturating_frames(double v) {
    // Written as a negation because comparisons with NaN are false, which sends NaN down this
    // branch too.
    if (!(v > 0.0)) return 0;
    // The literal is 2^64. Casting a double that large to 64 bits is undefined, so the check has
    // to come before the cast.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::chrono::nanoseconds ms_to_duration(std::uint64_t ms) {
    // 9,223,372,036,854 ms is the last value whose nanoseconds still fit a signed 64-bit count.
    constexpr std::uint64_t max_ms = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000;
    if (ms > max_ms) return std::chrono::nanoseconds::max();
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// A failed exchange reloads `old`, so the sum is computed again and a position stored meanwhile by
// another thread is not overwritten with a stale one.
void add_saturating(std::atomic<std::uint64_t>& target, std::uint64_t add) {
    std::uint64_t old = target.load(std::memory_order_relaxed);
    std::uint64_t next;
    do {
        next = old > std::numeric_limits<std::uint64_t>::max() - add ? std::numeric_limits<std::uint64_t>::max()
                                                                      : old + add;
    } while (!target.compare_exchange_weak(old, next, std::memory_order_relaxed));
}

float clamp_gain(float gain) {
    // std::clamp would hand NaN back unchanged, and it would then stick in the running gain.
    if (std::isnan(gain)) return 1.0f;
    return std::clamp(gain, MIN_GAIN, 1.0f);
}

std::shared_ptr<spdlog::logger> logger() { return log::target("tidelark_core::audio"); }

}  // namespace

// The ramp steps once per sample, not per frame, hence channels times rate. Mono at 8 kHz gives
// 4000 steps per time constant and a coefficient of about 0.00025.
float gain_coefficient(std::uint16_t channels, std::uint32_t rate) {
    const std::uint64_t per_second = std::max<std::uint64_t>(static_cast<std::uint64_t>(channels) * rate, 1);
    return 1.0f - std::exp(-1.0f / (static_cast<float>(per_second) * GAIN_SMOOTHING_SECS));
}

void SkipCursor::observe_generation(std::uint64_t generation) {
    if (generation != seen_generation_) {
        seen_generation_ = generation;
        cursor_ = 0;
    }
}

// The first span that ends after the position decides, so the list must be sorted and free of
// overlaps. With {100,200} and {300,400}, 150 returns 200, and 250 returns nothing and leaves the
// cursor on the second span.
std::optional<std::uint64_t> SkipCursor::check(std::span<const SkipSpan> spans, std::uint64_t pos_ms) {
    // An unchanged position keeps the cursor; only a step backwards scans from the front.
    const std::size_t start = pos_ms >= last_position_ms_ ? cursor_ : 0;
    last_position_ms_ = pos_ms;
    for (std::size_t i = start; i < spans.size(); ++i) {
        if (spans[i].end_ms <= pos_ms) continue;
        if (pos_ms >= spans[i].start_ms) {
            // Moving past the span reports it once, so a refused seek is not tried again at each
            // refill while the position moves forward.
            cursor_ = i + 1;
            return spans[i].end_ms;
        }
        cursor_ = i;
        return std::nullopt;
    }
    cursor_ = spans.size();
    return std::nullopt;
}

StretchSource::StretchSource(std::unique_ptr<DecodedInput> decoder, std::shared_ptr<PlayerShared> shared,
                             std::uint16_t channels, std::uint32_t rate)
    : stretcher_(std::make_unique<soundtouch::SoundTouch>()),
      decoder_(std::move(decoder)),
      shared_(std::move(shared)),
      sample_rate_(rate),
      channels_(channels) {}

StretchSource::~StretchSource() = default;

Result<std::unique_ptr<StretchSource>> StretchSource::create(std::unique_ptr<DecodedInput> decoder,
                                                            std::shared_ptr<PlayerShared> shared) {
    const std::uint32_t rate = std::max<std::uint32_t>(decoder->sample_rate(), 1);
    const std::uint16_t channels = decoder->channels() == 0 ? 1 : decoder->channels();
    // Checked before the first write to `shared`, so a refusal leaves the state untouched.
    if (channels > STRETCH_MAX_CHANNELS)
        return fail(Error::message("Zu viele Kanäle für die Wiedergabe: " + std::to_string(channels) +
                                   " (höchstens " + std::to_string(STRETCH_MAX_CHANNELS) + ")"));
    shared->sample_rate.store(rate);
    std::uint64_t duration_ms = 0;
    // An unknown or zero length stays 0, which total_duration() reports as none.
    if (auto total = decoder->total_duration(); total && total->count() > 0)
        duration_ms = static_cast<std::uint64_t>(total->count()) / 1'000'000;
    shared->duration_ms.store(duration_ms);

    std::unique_ptr<StretchSource> source(new StretchSource(std::move(decoder), shared, channels, rate));
    const float tempo = clamp_speed(shared->speed.load());
    auto& st = *source->stretcher_;
    st.setChannels(channels);
    st.setSampleRate(rate);
    st.setTempo(tempo);
    st.setSetting(SETTING_SEQUENCE_MS, STRETCH_SEQUENCE_MS);
    st.setSetting(SETTING_SEEKWINDOW_MS, STRETCH_SEEKWINDOW_MS);
    st.setSetting(SETTING_OVERLAP_MS, STRETCH_OVERLAP_MS);
    // Zero turns off SoundTouch's quick search, which trades some quality for less CPU time.
    st.setSetting(SETTING_USE_QUICKSEEK, 0);
    source->tempo_ = tempo;
    source->gain_coef_ = gain_coefficient(channels, rate);
    // Room for one put and for what a slow tempo makes of it, so refills do not allocate.
    source->input_.reserve(channels * SOURCE_READ_FRAMES);
    source->output_.reserve(channels * SOURCE_READ_FRAMES * 6);
    return source;
}

std::optional<std::chrono::milliseconds> StretchSource::total_duration() const {
    const std::uint64_t ms = shared_->duration_ms.load();
    if (ms == 0) return std::nullopt;
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max())));
}

void StretchSource::check_spans() {
    // Done before the lock is tried, so a new generation rewinds the cursor even when this refill
    // cannot get at the list.
    skip_.observe_generation(shared_->skip_generation.load(std::memory_order_relaxed));
    std::unique_lock lock(shared_->skip_spans_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !shared_->skip_spans || shared_->skip_spans->empty()) return;
    const std::uint32_t rate = std::max<std::uint32_t>(shared_->sample_rate.load(std::memory_order_relaxed), 1);
    const std::uint64_t pos = frames_to_ms(shared_->position_frames.load(std::memory_order_relaxed), rate);
    if (auto end = skip_.check(*shared_->skip_spans, pos)) {
        // The position shows the span's end before the seek has run, and keeps it if the decoder
        // refuses.
        shared_->position_frames.store(ms_to_frames(*end, rate), std::memory_order_relaxed);
        // The cap keeps a huge span end from being read as SEEK_NONE.
        shared_->seek_request_ms.store(std::min(*end, SEEK_TARGET_MAX), std::memory_order_relaxed);
    }
}

// Clears what was decoded or stretched before the seek, and lifts finished_ so that a source
// already at its end can play again. The gain ramp is left alone, so loudness does not jump.
void StretchSource::reset_after_seek(double position_frames) {
    stretcher_->clear();
    output_.clear();
    input_.clear();
    output_pos_ = 0;
    finished_ = false;
    frame_sample_ = 0;
    frame_fraction_ = 0.0;
    shared_->position_frames.store(saturating_frames(position_frames), std::memory_order_relaxed);
}

void StretchSource::take_seek_request() {
    // Reading and clearing in one step runs a request once and cannot wipe out one that arrives in
    // between.
    const std::uint64_t target = shared_->seek_request_ms.exchange(SEEK_NONE);
    if (target == SEEK_NONE) return;
    auto done = decoder_->seek(ms_to_duration(target));
    if (!done) {
        logger()->warn("Spulen nicht möglich: {}", done.error().text);
        return;
    }
    const double seconds = static_cast<double>(target / 1000) + static_cast<double>(target % 1000) / 1000.0;
    reset_after_seek(static_cast<double>(sample_rate_) * seconds);
}

Result<void> StretchSource::try_seek(std::chrono::nanoseconds position) {
    // Dropped before the decoder is asked, so the pending request is gone even if this seek fails.
    shared_->seek_request_ms.store(SEEK_NONE);
    auto done = decoder_->seek(position);
    if (!done) return done;
    const auto ns = position.count() < 0 ? 0 : position.count();
    // Whole seconds and remainder are converted apart: 1,500,000,000 ns gives 1 + 0.5 s, which is
    // frame 1500 at 1 kHz.
    const double seconds = static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
    reset_after_seek(static_cast<double>(sample_rate_) * seconds);
    return {};
}

// Keeps asking because the decoder may deliver less than requested. Samples read before an end or
// an error are still returned; the stream ends once a call yields less than one frame.
std::size_t StretchSource::read_decoder() {
    input_.resize(static_cast<std::size_t>(channels_) * SOURCE_READ_FRAMES);
    std::size_t filled = 0;
    while (filled < input_.size()) {
        auto got = decoder_->read(std::span<float>(input_).subspan(filled));
        if (!got) {
            // A failing decoder ends the stream like its end does.
            if (!read_error_logged_) logger()->warn("Dekodierfehler: {}", got.error().text);
            // Not reset by a seek, so one source logs a decoder error at most once.
            read_error_logged_ = true;
            break;
        }
        if (*got == 0) break;
        filled += *got;
    }
    input_.resize(filled);
    return filled;
}

bool StretchSource::refill() {
    check_spans();
    take_seek_request();

    gain_target_ = clamp_gain(shared_->gain.load(std::memory_order_relaxed));
    // The first refill takes the gain as it is; later changes are ramped by emit().
    if (!gain_started_) {
        gain_current_ = gain_target_;
        gain_started_ = true;
    }

    const float tempo = clamp_speed(shared_->speed.load(std::memory_order_relaxed));
    if (std::fabs(tempo - tempo_) > TEMPO_TOLERANCE) {
        stretcher_->setTempo(tempo);
        tempo_ = tempo;
    }

    // SoundTouch may need several blocks before it yields anything, so this feeds it until samples
    // appear. After the flush the loop runs again to collect the tail, and returns false when
    // nothing is left.
    for (;;) {
        if (stretcher_->numSamples() > 0) {
            const unsigned n = stretcher_->numSamples();
            output_.resize(static_cast<std::size_t>(n) * channels_);
            const unsigned got = stretcher_->receiveSamples(output_.data(), n);
            if (static_cast<std::size_t>(got) * channels_ < output_.size())
                output_.resize(static_cast<std::size_t>(got) * channels_);
            output_pos_ = 0;
            if (got > 0) return true;
        }
        if (finished_) return false;
        const std::size_t len = read_decoder();
        if (len < channels_) {
            stretcher_->flush();
            finished_ = true;
        } else {
            // Only whole frames go in; a trailing partial frame is dropped.
            stretcher_->putSamples(input_.data(), static_cast<unsigned>(len / channels_));
        }
    }
}

void StretchSource::emit(const float* in, float* out, std::size_t n) {
    float g = gain_current_;
    const float target = gain_target_;
    const float coef = gain_coef_;
    for (std::size_t i = 0; i < n; ++i) {
        g += (target - g) * coef;
        out[i] = g * in[i];
    }
    gain_current_ = g;

    const std::size_t samples = frame_sample_ + n;
    const std::size_t frames = samples / channels_;
    frame_sample_ = samples % channels_;
    const double tempo = tempo_;
    std::uint64_t add = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        // The fraction carries over between frames and calls. At tempo 1.5 the first frame adds 1
        // and keeps 0.5, the second reaches 2.0 and adds 2, making 3 in total.
        frame_fraction_ += tempo;
        const auto whole = static_cast<std::uint64_t>(frame_fraction_);  // floor: never negative
        if (whole >= 1) {
            frame_fraction_ -= static_cast<double>(whole);
            add += whole;
        }
    }
    if (add > 0) add_saturating(shared_->position_frames, add);
}

std::optional<float> StretchSource::next() {
    if (output_pos_ >= output_.size() && !refill()) return std::nullopt;
    float sample = 0.0f;
    emit(output_.data() + output_pos_, &sample, 1);
    ++output_pos_;
    return sample;
}

// Returns less than asked only when refill() finds no more samples.
std::size_t StretchSource::read(std::span<float> out) {
    std::size_t written = 0;
    while (written < out.size()) {
        if (output_pos_ >= output_.size() && !refill()) break;
        const std::size_t n = std::min(out.size() - written, output_.size() - output_pos_);
        emit(output_.data() + output_pos_, out.data() + written, n);
        output_pos_ += n;
        written += n;
    }
    return written;
}

}  // namespace tidelark::audio
