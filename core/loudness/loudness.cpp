#include "core/loudness/loudness.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <ebur128.h>
#include <fmt/format.h>

#include "core/audio/frames.h"

namespace tidelark::loudness {

namespace {

Error meter_error(const std::string& cause) { return Error::message("Lautheitsmessung: " + cause); }

// libebur128 reports bare codes; these are its failures in words.
std::string meter_text(int code) {
    switch (code) {
        case EBUR128_ERROR_NOMEM: return "Speicher erschöpft";
        case EBUR128_ERROR_INVALID_MODE: return "Messart nicht eingeschaltet";
        case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "ungültiger Kanal";
        case EBUR128_ERROR_NO_CHANGE: return "Einstellung unverändert";
        default: return fmt::format("Fehler {}", code);
    }
}

}  // namespace

namespace detail {

// True peaks on threads of their own. libebur128 finds them by oversampling four times,
// which costs about three times as much as decoding, K-weighting and the envelope
// together; split by channel over a few threads, the measurement runs at the speed of
// decoding. Each meter takes some of the channels; its thread belongs to the Analyzer
// and ends with it; at most QUEUE_LIMIT chunks wait.
class TruePeakMeter {
public:
    static constexpr std::size_t QUEUE_LIMIT = 8;

    static Result<TruePeakMeter*> create(std::vector<std::uint32_t> channels, std::uint32_t all_channels,
                                         std::uint32_t rate) {
        ebur128_state* state = ebur128_init(static_cast<unsigned>(channels.size()), rate, EBUR128_MODE_TRUE_PEAK);
        if (state == nullptr)
            return fail(meter_error(fmt::format("{} Kanäle bei {} Hz werden nicht unterstützt", all_channels, rate)));
        // These meters measure no loudness: unused channels skip the K-weighting filter,
        // which libebur128 otherwise runs in every mode (the true peak is still taken).
        for (std::size_t j = 0; j < channels.size(); ++j)
            ebur128_set_channel(state, static_cast<unsigned>(j), EBUR128_UNUSED);
        auto* m = new TruePeakMeter(state, std::move(channels), all_channels);
        try {
            m->thread_ = std::thread([m] { m->run(); });
        } catch (const std::system_error& e) {
            delete m;
            return fail(meter_error(std::string("Messthread nicht startbar: ") + e.what()));
        }
        return m;
    }

    ~TruePeakMeter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        if (thread_.joinable()) thread_.join();
        ebur128_destroy(&state_);
    }

    // Copies this meter's channels of the interleaved frames; waits while the queue is full.
    void add(std::span<const float> samples) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return queue_.size() < QUEUE_LIMIT; });
        std::vector<float> buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        const std::size_t frames = samples.size() / all_channels_;
        const std::size_t mine = channels_.size();
        buffer.resize(frames * mine);
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t j = 0; j < mine; ++j) buffer[f * mine + j] = samples[f * all_channels_ + channels_[j]];
        lock.lock();
        queue_.push_back(std::move(buffer));
        lock.unlock();
        work_.notify_one();
    }

    // Waits until everything added is measured; then `peak` is raised to each channel's true peak.
    Result<void> raise_peaks(std::vector<double>& peak) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return queue_.empty() && !busy_; });
        if (error_ != EBUR128_SUCCESS) return fail(meter_error(meter_text(error_)));
        for (std::size_t j = 0; j < channels_.size(); ++j) {
            double p = 0;
            if (int r = ebur128_true_peak(state_, static_cast<unsigned>(j), &p); r != EBUR128_SUCCESS)
                return fail(meter_error(meter_text(r)));
            peak[channels_[j]] = std::max(peak[channels_[j]], p);
        }
        return {};
    }

private:
    TruePeakMeter(ebur128_state* state, std::vector<std::uint32_t> channels, std::uint32_t all_channels)
        : state_(state), channels_(std::move(channels)), all_channels_(all_channels) {}

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping with nothing left
            std::vector<float> buffer = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            int r = ebur128_add_frames_float(state_, buffer.data(), buffer.size() / channels_.size());
            lock.lock();
            if (r != EBUR128_SUCCESS && error_ == EBUR128_SUCCESS) error_ = r;
            busy_ = false;
            if (spare_.size() < QUEUE_LIMIT) spare_.push_back(std::move(buffer));
            done_.notify_all();
        }
    }

    ebur128_state* state_;
    std::vector<std::uint32_t> channels_;  // indices into the interleaved frame
    std::uint32_t all_channels_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::vector<float>> queue_;
    std::vector<std::vector<float>> spare_;
    bool busy_ = false;
    bool stop_ = false;
    int error_ = EBUR128_SUCCESS;
};

void TruePeakMeterCloser::operator()(TruePeakMeter* m) const { delete m; }

}  // namespace detail

void Analyzer::MeterCloser::operator()(ebur128_state* s) const { ebur128_destroy(&s); }

Result<Analyzer> Analyzer::create(std::uint32_t channels, std::uint32_t sample_rate) {
    if (channels == 0 || sample_rate == 0)
        return fail(meter_error(fmt::format("{} Kanäle bei {} Hz werden nicht unterstützt", channels, sample_rate)));
    ebur128_state* state = ebur128_init(channels, sample_rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    if (state == nullptr)
        return fail(meter_error(fmt::format("{} Kanäle bei {} Hz werden nicht unterstützt", channels, sample_rate)));
    Analyzer a;
    a.meter_.reset(state);
    // Channel c goes to meter c mod n.
    const std::uint32_t meters = std::min<std::uint32_t>(channels, TRUE_PEAK_THREADS);
    for (std::uint32_t w = 0; w < meters; ++w) {
        std::vector<std::uint32_t> mine;
        for (std::uint32_t c = w; c < channels; c += meters) mine.push_back(c);
        auto meter = detail::TruePeakMeter::create(std::move(mine), channels, sample_rate);
        if (!meter) return fail(meter.error());
        a.true_peak_.emplace_back(*meter);
    }
    a.channels_ = channels;
    a.sample_rate_ = sample_rate;
    a.window_frames_ = std::max<std::uint64_t>(sample_rate / 50, 1);
    return a;
}

Result<void> Analyzer::add_samples(std::span<const float> samples) {
    if (samples.empty()) return {};
    if (samples.size() % channels_ != 0)
        return fail(meter_error(
            fmt::format("{} Abtastwerte ergeben keine ganzen Frames bei {} Kanälen", samples.size(), channels_)));
    std::size_t frames = samples.size() / channels_;
    if (int r = ebur128_add_frames_float(meter_.get(), samples.data(), frames); r != EBUR128_SUCCESS)
        return fail(meter_error(meter_text(r)));
    for (auto& m : true_peak_) m->add(samples);

    const float* p = samples.data();
    for (std::size_t f = 0; f < frames; ++f) {
        double s = 0;
        for (std::uint32_t c = 0; c < channels_; ++c, ++p) {
            double x = *p;
            s += x * x;
        }
        sum_ += s / channels_;
        ++frames_in_window_;
        ++total_frames_;
        if (frames_in_window_ == window_frames_) {
            rms_.push_back(static_cast<float>(std::sqrt(sum_ / static_cast<double>(frames_in_window_))));
            sum_ = 0;
            frames_in_window_ = 0;
        }
    }
    return {};
}

Result<EpisodeAnalysis> Analyzer::result() const {
    EpisodeAnalysis out;
    double lufs = 0;
    if (int r = ebur128_loudness_global(meter_.get(), &lufs); r != EBUR128_SUCCESS)
        return fail(meter_error(meter_text(r)));
    out.loudness_lufs = static_cast<float>(lufs);

    std::vector<double> channel_peak(channels_, 0.0);
    for (const auto& m : true_peak_)
        if (auto ok = m->raise_peaks(channel_peak); !ok) return fail(ok.error());
    double peak = 0;
    for (std::uint32_t c = 0; c < channels_; ++c) {
        double sample_peak = 0;
        if (int r = ebur128_sample_peak(meter_.get(), c, &sample_peak); r != EBUR128_SUCCESS)
            return fail(meter_error(meter_text(r)));
        peak = std::max({peak, channel_peak[c], sample_peak});
    }
    out.peak_dbtp = peak > 0 ? 20.0f * std::log10(static_cast<float>(peak)) : -std::numeric_limits<float>::infinity();

    if (!std::isfinite(out.loudness_lufs)) return out;
    const float threshold = out.loudness_lufs - SILENCE_THRESHOLD_DB;
    auto silent = [&](float r) {
        float level = r > 0 ? 20.0f * std::log10(r) : -std::numeric_limits<float>::infinity();
        return threshold > level;  // NaN compares false: not silent
    };
    auto emit = [&](std::uint64_t s, std::uint64_t e) {
        std::uint64_t start = static_cast<std::uint64_t>(std::min<unsigned __int128>(
            static_cast<unsigned __int128>(s) * SILENCE_WINDOW_MS, std::numeric_limits<std::uint64_t>::max()));
        std::uint64_t end = static_cast<std::uint64_t>(std::min<unsigned __int128>(
            static_cast<unsigned __int128>(e) * SILENCE_WINDOW_MS, std::numeric_limits<std::uint64_t>::max()));
        if (end - start >= MIN_SILENCE_MS) out.silences.push_back({start, end});
    };
    std::size_t run_start = 0;
    bool in_run = false;
    for (std::size_t i = 0; i < rms_.size(); ++i) {
        bool s = silent(rms_[i]);
        if (s && !in_run) {
            run_start = i;
            in_run = true;
        } else if (!s && in_run) {
            emit(run_start, i);
            in_run = false;
        }
    }
    if (in_run) emit(run_start, rms_.size());
    return out;
}

Result<EpisodeAnalysis> Analyzer::finish() && {
    if (frames_in_window_ > 0) {
        rms_.push_back(static_cast<float>(std::sqrt(sum_ / static_cast<double>(frames_in_window_))));
        sum_ = 0;
        frames_in_window_ = 0;
    }
    auto out = result();
    true_peak_.clear();
    meter_.reset();
    return out;
}

std::vector<SkipSpan> skip_spans(const std::vector<Silence>& silences) {
    std::vector<SkipSpan> spans;
    for (const Silence& s : silences) {
        if (s.end_ms < SKIP_MARGIN_MS) continue;
        std::uint64_t a = audio::saturating_add(s.start_ms, SKIP_MARGIN_MS);
        std::uint64_t b = s.end_ms - SKIP_MARGIN_MS;
        if (b > a && b - a >= MIN_SILENCE_MS) spans.push_back({a, b});
    }
    return spans;
}

std::vector<SkipSpan> skip_spans(const EpisodeAnalysis& analysis) { return skip_spans(analysis.silences); }

Result<Measured> analyze(audio::SampleSource& source, const ProgressCallback& progress, std::int64_t episode_id,
                         const Clock& clock) {
    const std::uint32_t channels = source.channels();
    const std::uint32_t rate = source.sample_rate();
    if (channels == 0 || rate == 0) return fail(Error::message("Audioformat ohne Kanäle oder Abtastrate"));
    auto created = Analyzer::create(channels, rate);
    if (!created) return fail(created.error());
    Analyzer analyzer = std::move(*created);

    std::size_t chunk = MEASURE_CHUNK_SAMPLES - MEASURE_CHUNK_SAMPLES % channels;
    if (chunk == 0) chunk = channels;  // a frame wider than a chunk still goes in whole
    std::vector<float> buffer(std::max(MEASURE_CHUNK_SAMPLES, chunk));
    std::size_t filled = 0;

    auto last_report = clock();
    std::uint64_t next_report_ms = FIRST_PROGRESS_MS;
    while (true) {
        auto got = source.read(std::span<float>(buffer.data() + filled, chunk - filled));
        if (!got) return fail(got.error());
        if (*got == 0) break;
        filled += *got;
        if (filled < chunk) continue;

        if (auto ok = analyzer.add_samples(std::span<const float>(buffer.data(), filled)); !ok) return fail(ok.error());
        filled = 0;
        std::uint64_t processed_ms = audio::frames_to_ms(analyzer.total_frames(), rate);
        if (processed_ms < next_report_ms) continue;
        next_report_ms = audio::saturating_add(processed_ms, PROGRESS_STEP_MS);
        auto now = clock();
        // A clock that went backwards counts as no time.
        if (now < last_report || now - last_report < MIN_PROGRESS_INTERVAL) continue;
        last_report = now;
        auto interim = analyzer.result();
        if (!interim) return fail(interim.error());
        if (!progress(episode_id, *interim)) return Measured{Stopped{}};
    }
    if (auto ok = analyzer.add_samples(std::span<const float>(buffer.data(), filled)); !ok) return fail(ok.error());
    auto final_result = std::move(analyzer).finish();
    if (!final_result) return fail(final_result.error());
    return Measured{std::move(*final_result)};
}

}  // namespace tidelark::loudness
