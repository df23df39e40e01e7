#include "core/loudness/loudness.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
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

namespace {

struct StateCloser {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};
using State = std::unique_ptr<ebur128_state, StateCloser>;

// The smallest format the meter takes. A finished segment's meter is switched to it:
// that keeps its gating blocks (only an unfinished block is dropped) and gives back the
// filter and oversampling buffers, about 1 MB a meter for stereo.
constexpr unsigned SPENT_CHANNELS = 1;
constexpr unsigned long SPENT_RATE = 16;

Result<State> new_state(std::uint32_t channels, std::uint32_t rate) {
    State state(ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK));
    if (!state) return fail(meter_error(fmt::format("{} Kanäle bei {} Hz werden nicht unterstützt", channels, rate)));
    return state;
}

// The larger of the true and the sample peak over all channels, of the last frames fed.
double last_peak(ebur128_state* st) {
    double peak = 0;
    for (unsigned c = 0; c < st->channels; ++c) {
        double tp = 0, sp = 0;
        ebur128_prev_true_peak(st, c, &tp);
        ebur128_prev_sample_peak(st, c, &sp);
        peak = std::max({peak, tp, sp});
    }
    return peak;
}

}  // namespace

// The meters of one measurement: one meter fed in place (one pass), or segments
// measured on threads of their own (see Analyzer).
class Meters {
public:
    Meters(std::uint32_t channels, std::uint32_t rate, std::uint32_t threads)
        : channels_(channels), threads_(threads) {
        // libebur128 closes a gating block every (rate + 5) / 10 frames.
        const std::uint64_t step = (static_cast<std::uint64_t>(rate) + 5) / 10;
        head_frames_ = 3 * step;
        segment_frames_ = SEGMENT_STEPS * step;
        next_border_ = segment_frames_;
    }

    ~Meters() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        work_.notify_all();
        for (auto& t : workers_) t.join();
    }

    Result<void> start(std::uint32_t rate) {
        if (threads_ == ONE_PASS) {
            auto state = new_state(channels_, rate);
            if (!state) return fail(state.error());
            whole_ = std::move(*state);
            return {};
        }
        // The format test: segment meters are made on the segment threads.
        if (auto state = new_state(channels_, rate); !state) return fail(state.error());
        rate_ = rate;
        open_.reserve((head_frames_ + segment_frames_) * channels_);
        return {};
    }

    // Whole frames only.
    Result<void> add(std::span<const float> samples) {
        if (whole_) {
            if (int r = ebur128_add_frames_float(whole_.get(), samples.data(), samples.size() / channels_);
                r != EBUR128_SUCCESS)
                return fail(meter_error(meter_text(r)));
            measured_ += samples.size() / channels_;
            return {};
        }
        while (!samples.empty()) {
            const std::uint64_t fed = open_start_ + open_.size() / channels_;
            const std::size_t take = static_cast<std::size_t>(
                std::min<std::uint64_t>(samples.size() / channels_, next_border_ - fed) * channels_);
            open_.insert(open_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
            samples = samples.subspan(take);
            if (open_start_ + open_.size() / channels_ == next_border_)
                if (auto ok = hand_over(); !ok) return ok;
        }
        return {};
    }

    std::uint64_t measured_frames() const {
        std::lock_guard lock(mutex_);
        return measured_;
    }

    struct Joined {
        double lufs = 0;
        double peak = 0;
    };

    // Loudness and peak of the first `frames` frames, a count that measured_frames() gave.
    // Empty while segment threads still measure some of them and `wait` is false.
    std::optional<Result<Joined>> join(std::uint64_t frames, bool wait) const {
        Joined out;
        if (whole_) {
            if (int r = ebur128_loudness_global(whole_.get(), &out.lufs); r != EBUR128_SUCCESS)
                return fail(meter_error(meter_text(r)));
            for (unsigned c = 0; c < channels_; ++c) {
                double tp = 0, sp = 0;
                ebur128_true_peak(whole_.get(), c, &tp);
                ebur128_sample_peak(whole_.get(), c, &sp);
                out.peak = std::max({out.peak, tp, sp});
            }
            return out;
        }
        std::unique_lock lock(mutex_);
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>((frames + segment_frames_ - 1) / segment_frames_, segments_.size()));
        if (wait)
            done_.wait(lock, [&] { return measured_prefix_ >= count || error_; });
        else if (measured_prefix_ < count && !error_)
            return std::nullopt;
        if (error_) return fail(*error_);
        std::vector<ebur128_state*> states;
        states.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            states.push_back(segments_[i].meter.get());
            out.peak = std::max(out.peak, segments_[i].peak);
        }
        if (int r = ebur128_loudness_global_multiple(states.data(), states.size(), &out.lufs); r != EBUR128_SUCCESS)
            return fail(meter_error(meter_text(r)));
        return out;
    }

    // Measures the open segment, the last, on the calling thread.
    Result<void> close() {
        if (whole_) return {};
        const std::size_t head = segments_count() == 0 ? 0 : head_frames_;
        if (open_.size() / channels_ <= head) return {};  // the audio ended on a border
        Segment last = measure(std::move(open_), head);
        std::lock_guard lock(mutex_);
        if (last.error && !error_) error_ = last.error;
        measured_ = open_start_ + last.frames;
        segments_.push_back(std::move(last));
        advance_prefix();
        return {};
    }

private:
    struct Segment {
        State meter;                  // its gating blocks
        double peak = 0;              // largest true or sample peak of the frames it owns
        std::uint64_t frames = 0;     // frames fed, the head included
        bool measured = false;
        std::optional<Error> error;
        std::vector<float> samples;   // given back for reuse
    };
    struct Job {
        std::size_t index;
        std::vector<float> samples;
        std::size_t head;  // leading frames measured by the previous segment
    };

    std::size_t segments_count() const {
        std::lock_guard lock(mutex_);
        return segments_.size();
    }

    // Feeds one segment into a meter of its own. The head's peaks are left out:
    // the true-peak filter starts there from rest, and the previous segment has
    // measured those frames with their history.
    Segment measure(std::vector<float> samples, std::size_t head) const {
        Segment seg;
        seg.frames = samples.size() / channels_;
        seg.measured = true;
        auto state = new_state(channels_, rate_);
        if (!state) {
            seg.error = state.error();
            return seg;
        }
        seg.meter = std::move(*state);
        int r = EBUR128_SUCCESS;
        if (head > 0) r = ebur128_add_frames_float(seg.meter.get(), samples.data(), head);
        if (r == EBUR128_SUCCESS)
            r = ebur128_add_frames_float(seg.meter.get(), samples.data() + head * channels_, seg.frames - head);
        if (r == EBUR128_SUCCESS) {
            seg.peak = last_peak(seg.meter.get());
            r = ebur128_change_parameters(seg.meter.get(), SPENT_CHANNELS, SPENT_RATE);
            if (r == EBUR128_ERROR_NO_CHANGE) r = EBUR128_SUCCESS;
        }
        if (r != EBUR128_SUCCESS) {
            seg.error = meter_error(meter_text(r));
            seg.meter.reset();  // an unchanged state may be invalid
        }
        seg.samples = std::move(samples);
        return seg;
    }

    // Hands the full open segment to the threads; the next one starts with its last
    // head_frames_ frames. Waits while as many segments are waiting as there are threads,
    // and while twice that many lie beyond the segments measured from the first on:
    // while one segment's thread is held up the others go on with later segments, and
    // decoding would run on to the end before an interim report or a stop is made.
    Result<void> hand_over() {
        std::vector<float> next;
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] {
                return (in_flight_ <= threads_ && segments_.size() - measured_prefix_ <= 2 * std::size_t{threads_}) ||
                       error_;
            });
            if (error_) return fail(*error_);
            if (!spare_.empty()) {
                next = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        next.clear();
        next.reserve((head_frames_ + segment_frames_) * channels_);
        next.insert(next.end(), open_.end() - static_cast<std::ptrdiff_t>(head_frames_ * channels_), open_.end());

        if (workers_.empty()) {
            try {
                for (std::uint32_t i = 0; i < threads_; ++i) workers_.emplace_back([this] { run(); });
            } catch (const std::system_error& e) {
                return fail(meter_error(std::string("Messthread nicht startbar: ") + e.what()));
            }
        }
        {
            std::lock_guard lock(mutex_);
            const std::size_t index = segments_.size();
            segments_.emplace_back();
            queue_.push_back(Job{index, std::move(open_), index == 0 ? 0 : head_frames_});
            ++in_flight_;
            measured_ = next_border_;
        }
        work_.notify_one();
        open_ = std::move(next);
        open_start_ = next_border_ - head_frames_;
        next_border_ += segment_frames_;
        return {};
    }

    void advance_prefix() {
        while (measured_prefix_ < segments_.size() && segments_[measured_prefix_].measured) ++measured_prefix_;
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            Segment seg = measure(std::move(job.samples), job.head);
            lock.lock();
            if (seg.error && !error_) error_ = seg.error;
            // Kept for the next segments, never freed before the end: freed and
            // allocated again, these large buffers would be split by small
            // allocations in between and the process would grow by segments.
            spare_.push_back(std::move(seg.samples));
            segments_[job.index] = std::move(seg);
            advance_prefix();
            --in_flight_;
            done_.notify_all();
        }
    }

    std::uint32_t channels_;
    std::uint32_t threads_;
    std::uint32_t rate_ = 0;
    State whole_;  // one pass

    std::uint64_t head_frames_ = 0;     // fed again at a segment's start: three gating steps
    std::uint64_t segment_frames_ = 0;  // owned by each segment
    std::vector<float> open_;           // the segment being filled, its head included
    std::uint64_t open_start_ = 0;      // frame at which open_ starts
    std::uint64_t next_border_ = 0;     // frame at which the open segment ends

    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    mutable std::condition_variable done_;
    std::deque<Segment> segments_;  // by position; filled in when measured
    std::deque<Job> queue_;
    std::vector<std::vector<float>> spare_;
    std::size_t in_flight_ = 0;     // handed over, not yet measured
    std::size_t measured_prefix_ = 0;  // segments measured from the first on
    std::uint64_t measured_ = 0;    // frames handed over
    std::optional<Error> error_;
    bool stop_ = false;
};

void MetersCloser::operator()(Meters* m) const { delete m; }

}  // namespace detail

std::uint32_t measure_threads() {
    const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
    return std::clamp<std::uint32_t>(cores > 1 ? cores - 1 : 1, 1, MAX_MEASURE_THREADS);
}

Result<Analyzer> Analyzer::create(std::uint32_t channels, std::uint32_t sample_rate, std::uint32_t threads) {
    if (channels == 0 || sample_rate == 0)
        return fail(meter_error(fmt::format("{} Kanäle bei {} Hz werden nicht unterstützt", channels, sample_rate)));
    Analyzer a;
    a.meters_.reset(new detail::Meters(channels, sample_rate, threads));
    if (auto ok = a.meters_->start(sample_rate); !ok) return fail(ok.error());
    a.channels_ = channels;
    a.sample_rate_ = sample_rate;
    a.window_frames_ = std::max<std::uint64_t>(sample_rate / 50, 1);
    return a;
}

std::uint64_t Analyzer::measured_frames() const { return meters_->measured_frames(); }

Result<void> Analyzer::add_samples(std::span<const float> samples) {
    if (samples.empty()) return {};
    if (samples.size() % channels_ != 0)
        return fail(meter_error(
            fmt::format("{} Abtastwerte ergeben keine ganzen Frames bei {} Kanälen", samples.size(), channels_)));
    if (auto ok = meters_->add(samples); !ok) return fail(ok.error());

    std::size_t frames = samples.size() / channels_;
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

Result<EpisodeAnalysis> Analyzer::result() const { return *result_of(measured_frames(), true); }

std::optional<Result<EpisodeAnalysis>> Analyzer::result_of(std::uint64_t frames, bool wait) const {
    auto joined = meters_->join(frames, wait);
    if (!joined) return std::nullopt;
    if (!*joined) return fail(joined->error());
    EpisodeAnalysis out;
    out.loudness_lufs = static_cast<float>((*joined)->lufs);
    const double peak = (*joined)->peak;
    out.peak_dbtp = peak > 0 ? 20.0f * std::log10(static_cast<float>(peak)) : -std::numeric_limits<float>::infinity();
    // Only the windows that lie whole in those frames.
    const std::size_t windows =
        frames >= total_frames_
            ? rms_.size()
            : static_cast<std::size_t>(std::min<std::uint64_t>(frames / window_frames_, rms_.size()));
    return silences_up_to(std::move(out), windows);
}

EpisodeAnalysis Analyzer::silences_up_to(EpisodeAnalysis out, std::size_t windows) const {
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
    for (std::size_t i = 0; i < windows; ++i) {
        bool s = silent(rms_[i]);
        if (s && !in_run) {
            run_start = i;
            in_run = true;
        } else if (!s && in_run) {
            emit(run_start, i);
            in_run = false;
        }
    }
    if (in_run) emit(run_start, windows);
    return out;
}

Result<EpisodeAnalysis> Analyzer::finish() && {
    if (frames_in_window_ > 0) {
        rms_.push_back(static_cast<float>(std::sqrt(sum_ / static_cast<double>(frames_in_window_))));
        sum_ = 0;
        frames_in_window_ = 0;
    }
    if (auto ok = meters_->close(); !ok) return fail(ok.error());
    auto out = result();
    meters_.reset();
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
                         const Clock& clock, std::uint32_t threads) {
    const std::uint32_t channels = source.channels();
    const std::uint32_t rate = source.sample_rate();
    if (channels == 0 || rate == 0) return fail(Error::message("Audioformat ohne Kanäle oder Abtastrate"));
    auto created = Analyzer::create(channels, rate, threads);
    if (!created) return fail(created.error());
    Analyzer analyzer = std::move(*created);

    std::size_t chunk = MEASURE_CHUNK_SAMPLES - MEASURE_CHUNK_SAMPLES % channels;
    if (chunk == 0) chunk = channels;  // a frame wider than a chunk still goes in whole
    std::vector<float> buffer(std::max(MEASURE_CHUNK_SAMPLES, chunk));
    std::size_t filled = 0;

    auto last_report = clock();
    std::uint64_t next_report_ms = FIRST_PROGRESS_MS;
    // Reports that came due, by the frames they cover. The segment threads may still
    // measure those frames: rather than wait, decoding goes on and each report is made,
    // in order, as soon as its audio is measured (at the latest when the audio ends).
    std::deque<std::uint64_t> due;
    // False when the callback said stop.
    auto make_reports = [&](bool wait) -> Result<bool> {
        while (!due.empty()) {
            auto interim = analyzer.result_of(due.front(), wait);
            if (!interim) return true;
            due.pop_front();
            if (!*interim) return fail(interim->error());
            if (!progress(episode_id, **interim)) return false;
        }
        return true;
    };
    while (true) {
        auto got = source.read(std::span<float>(buffer.data() + filled, chunk - filled));
        if (!got) return fail(got.error());
        if (*got == 0) break;
        filled += *got;
        if (filled < chunk) continue;

        if (auto ok = analyzer.add_samples(std::span<const float>(buffer.data(), filled)); !ok) return fail(ok.error());
        filled = 0;
        // The audio counts once it is handed to the meters.
        const std::uint64_t measured = analyzer.measured_frames();
        std::uint64_t processed_ms = audio::frames_to_ms(measured, rate);
        if (processed_ms >= next_report_ms) {
            next_report_ms = audio::saturating_add(processed_ms, PROGRESS_STEP_MS);
            auto now = clock();
            // A clock that went backwards counts as no time.
            if (now >= last_report && now - last_report >= MIN_PROGRESS_INTERVAL) {
                last_report = now;
                due.push_back(measured);
            }
        }
        if (auto made = make_reports(false); !made) return fail(made.error());
        else if (!*made) return Measured{Stopped{}};
    }
    if (auto ok = analyzer.add_samples(std::span<const float>(buffer.data(), filled)); !ok) return fail(ok.error());
    if (auto made = make_reports(true); !made) return fail(made.error());
    else if (!*made) return Measured{Stopped{}};
    auto final_result = std::move(analyzer).finish();
    if (!final_result) return fail(final_result.error());
    return Measured{std::move(*final_result)};
}

}  // namespace tidelark::loudness
